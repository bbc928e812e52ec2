/*
 * Answers Qt when it asks how to describe a widget to assistive technology, going by dynamic
 * properties that markBuddy and markFormWindow leave on the widgets. An edit marked with an
 * up-down gets a SpinEdit, which takes its value and range from the up-down and its text from the
 * edit; a marked window becomes a dialog; the rest is left to Qt. Qt keeps the description it
 * first gets for a widget, so the marks have to be there before it asks.
 */
#include "accessibility.h"

#include "platform/gui/controls.h"

#include <QAccessibleWidget>
#include <QFontMetrics>
#include <QLineEdit>

namespace platform {
namespace {

constexpr const char* BuddyProperty = "tilloraUpDown";
constexpr const char* FormProperty = "tilloraForm";

// An edit without the property yields an invalid QVariant and so null. The pointer must be stored
// as a TUpDown*, as markBuddy does, because the cast back from void* cannot adjust it.
TUpDown* upDownOf(QObject* object) {
    return static_cast<TUpDown*>(object->property(BuddyProperty).value<void*>());
}

// An up-down's buddy: a spin button whose value is the position the up-down reports, and whose
// text is the edit's, for a screen reader to read and follow as it is typed.
class SpinEdit : public QAccessibleWidget,
                 public QAccessibleValueInterface,
                 public QAccessibleTextInterface {
public:
    explicit SpinEdit(QLineEdit* edit)
        : QAccessibleWidget(edit, QAccessible::SpinBox), upDown_(upDownOf(edit)) {}

    // The caller casts the void* straight back to the interface it asked for, so each case must
    // return the address of that very base; a plain `this` would point at another one.
    void* interface_cast(QAccessible::InterfaceType type) override {
        if (type == QAccessible::ValueInterface)
            return static_cast<QAccessibleValueInterface*>(this);
        if (type == QAccessible::TextInterface)
            return static_cast<QAccessibleTextInterface*>(this);
        return QAccessibleWidget::interface_cast(type);
    }
    // The text as it stands in the edit, which can differ from currentValue: with a maximum of
    // 100, "250" is read out while the value stays at the last position.
    QString text(QAccessible::Text t) const override {
        return t == QAccessible::Value ? edit()->text() : QAccessibleWidget::text(t);
    }
    QAccessible::State state() const override {
        QAccessible::State s = QAccessibleWidget::state();
        s.editable = true;
        s.focusable = true;
        return s;
    }

    // the value: the up-down's position and range
    QVariant currentValue() const override { return int(upDown_->Position()); }
    void setCurrentValue(const QVariant& value) override {
        upDown_->SetPosition(std::int16_t(value.toInt()));
    }
    QVariant maximumValue() const override { return int(upDown_->Maximum()); }
    QVariant minimumValue() const override { return int(upDown_->Minimum()); }
    QVariant minimumStepSize() const override { return 1; }

    // the text: the edit's own
    void selection(int index, int* start, int* end) const override {
        *start = *end = 0;
        // The end is exclusive: three characters selected from 2 give 2 and 5. Without a selection
        // both stay 0.
        if (index == 0 && edit()->hasSelectedText()) {
            *start = edit()->selectionStart();
            *end = *start + int(edit()->selectedText().size());
        }
    }
    int selectionCount() const override { return edit()->hasSelectedText() ? 1 : 0; }
    // A line edit holds one selection, so adding one replaces the one before.
    void addSelection(int start, int end) override { setSelection(0, start, end); }
    void removeSelection(int) override { edit()->deselect(); }
    void setSelection(int, int start, int end) override {
        // Qt takes a start and a length here, not an end: 2 to 5 becomes 2 and 3.
        edit()->setSelection(start, end - start);
    }
    int cursorPosition() const override { return edit()->cursorPosition(); }
    void setCursorPosition(int position) override { edit()->setCursorPosition(position); }
    QString text(int start, int end) const override {
        return edit()->text().mid(start, end - start);
    }
    int characterCount() const override { return int(edit()->text().size()); }
    QRect characterRect(int offset) const override {
        const QFontMetrics metrics(edit()->font());
        const int x = metrics.horizontalAdvance(edit()->text().left(offset));
        return {edit()->mapToGlobal(edit()->rect().topLeft()) + QPoint(x, 0),
                QSize(metrics.horizontalAdvance(edit()->text().mid(offset, 1)), edit()->height())};
    }
    int offsetAtPoint(const QPoint& point) const override {
        return edit()->cursorPositionAt(edit()->mapFromGlobal(point));
    }
    void scrollToSubstring(int, int) override {}
    // The whole text is one run without attributes, whatever the offset.
    QString attributes(int, int* start, int* end) const override {
        *start = 0;
        *end = characterCount();
        return {};
    }

private:
    QLineEdit* edit() const { return static_cast<QLineEdit*>(widget()); }
    // Not owned, and not null, since describe makes a SpinEdit only for a marked edit. TForm
    // destroys its window, and the edit with it, before its controls, so the up-down outlives the
    // edit.
    TUpDown* upDown_;
};

// Null passes the object on to Qt's other factories. The widget test comes first because the cast
// to QWidget below is unchecked.
QAccessibleInterface* describe(const QString&, QObject* object) {
    if (!object || !object->isWidgetType())
        return nullptr;
    if (auto* edit = qobject_cast<QLineEdit*>(object); edit && upDownOf(edit))
        return new SpinEdit(edit);
    if (object->property(FormProperty).toBool())
        return new QAccessibleWidget(static_cast<QWidget*>(object), QAccessible::Dialog);
    return nullptr;
}

} // namespace

void describeForAssistiveTechnology() {
    // Each form window calls this, but the static's initialiser runs once, so the factory is
    // installed once. The comma gives the static a value, as installFactory returns none.
    static const bool installed = (QAccessible::installFactory(&describe), true);
    (void)installed;
}

void markBuddy(QLineEdit* edit, TUpDown* upDown) {
    edit->setProperty(BuddyProperty, QVariant::fromValue(static_cast<void*>(upDown)));
}

void markFormWindow(QWidget* window) {
    window->setProperty(FormProperty, true);
}

} // namespace platform
