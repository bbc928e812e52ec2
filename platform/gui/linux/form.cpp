// Forms on Qt: the window, the controls built from the layout, and the look of a fixed dialog.
#include "form_window.h"

#include "accessibility.h"
#include "icon_data.h"
#include "platform/gui/application.h"
#include "updown_widget.h"

#include <QCloseEvent>
#include <QGroupBox>
#include <QGuiApplication>
#include <QLabel>
#include <QLineEdit>
#include <QLocale>
#include <QPushButton>
#include <QScreen>
#include <QShortcut>
#include <QStyle>

#include <map>

namespace platform {
namespace {

// Passes the line edit's signals on to the handlers, which are looked up at each signal and so may
// be set or replaced later. The widget belongs to its Qt parent, not to this object. The
// connections capture `this` and end with the widget, so the widget has to go first; TForm sees to
// that by destroying its window before its controls.
class QtEdit : public TEdit {
public:
    QtEdit(std::string name, QLineEdit* edit) : TEdit(std::move(name)), edit_(edit) {
        // textChanged comes for setText as well as for typing, where textEdited would miss the
        // texts the program sets.
        QObject::connect(edit_, &QLineEdit::textChanged, edit_, [this] {
            if (OnChange)
                OnChange();
        });
        QObject::connect(edit_, &QLineEdit::editingFinished, edit_, [this] {
            if (OnExit)
                OnExit();
        });
    }
    std::string Text() const override { return edit_->text().toStdString(); }
    void SetText(const std::string& text) override { edit_->setText(QString::fromStdString(text)); }
    QLineEdit* widget() const { return edit_; }
    void SetAccessibleName(const std::string& name) override {
        edit_->setAccessibleName(QString::fromStdString(name));
    }

private:
    QLineEdit* edit_;
};

class QtButton : public TButton {
public:
    QtButton(std::string name, QPushButton* button) : TButton(std::move(name)), button_(button) {
        QObject::connect(button_, &QPushButton::clicked, button_, [this] {
            if (OnClick)
                OnClick();
        });
    }
    // Goes through the widget, so OnClick runs by way of the clicked signal as for a mouse press,
    // and a disabled button does nothing.
    void Click() override { button_->click(); }
    void SetAccessibleName(const std::string& name) override {
        button_->setAccessibleName(QString::fromStdString(name));
    }

private:
    QPushButton* button_;
};

// A locale without a separator gets a comma, so 1234 is still written in groups, as "1,234".
QString groupSeparator() {
    const QString s = QLocale::system().groupSeparator();
    return s.isEmpty() ? QStringLiteral(",") : s;
}

// Ties the arrow widget to the position logic. An arrow press runs onStep, Step and SetPosition,
// which sets the edit's text, and that in turn raises the edit's OnChange. Attach waits for the
// arrows' first showing; until then the up-down writes nothing into the edit.
class QtUpDown : public TUpDown {
public:
    QtUpDown(std::string name, UpDownWidget* arrows)
        : TUpDown(std::move(name), groupSeparator().toStdString()), arrows_(arrows) {
        arrows_->onStep = [this](int delta) { Step(delta); };
        arrows_->onFirstShown = [this] { Attach(); };
    }
    void SetAccessibleName(const std::string& name) override {
        arrows_->NameFor(QString::fromStdString(name));
    }

protected:
    void PlaceBeside(TEdit& buddy) override {
        // The cast is unchecked: the buddy must be a QtEdit, as the edits made by
        // FormWindow::build are.
        QLineEdit* edit = static_cast<QtEdit&>(buddy).widget();
        arrows_->Watch(edit);
        markBuddy(edit, this);
        // A geometry is relative to the parent, so the edit's means nothing to arrows under
        // another one; those keep the place they have.
        if (edit->parentWidget() != arrows_->parentWidget())
            return;
        const QRect b = edit->geometry();
        // QRect::right() is the last pixel inside, left + width - 1: an edit at 10 and 50 wide
        // ends at 59, and the arrows start at 60.
        arrows_->setGeometry(b.right() + 1, b.top(), arrows_->width(), b.height());
    }

private:
    UpDownWidget* arrows_;
};

} // namespace

FormWindow::FormWindow(TForm& form, const FormLayout* layout) : form_(form) {
    describeForAssistiveTechnology();
    markFormWindow(this);
    if (layout)
        build(*layout);
}

// Laid out in pixels at 96 dpi; the font is in points and follows the screen by itself.
void FormWindow::build(const FormLayout& layout) {
    setObjectName(layout.name);
    setWindowTitle(QString::fromStdString(layout.title));
    // a fixed dialog border: no resizing, no minimise or maximise box
    setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                   Qt::WindowCloseButtonHint);
    QFont f(layout.fontFamily, layout.pointSize); // the nearest available
    f.setStyleHint(QFont::SansSerif);
    setFont(f);
    QPalette p = palette();
    p.setColor(QPalette::Window, p.color(QPalette::Button));
    setPalette(p);
    setAutoFillBackground(true);

    // At 144 dpi the factor is 1.5, so a control at x 10 and 80 wide comes to 15 and 120.
    const double scale = logicalDpiY() / 96.0;
    const auto scaled = [scale](const Rect& r) {
        return QRectF(r.x * scale, r.y * scale, r.width * scale, r.height * scale).toRect();
    };
    std::map<std::string, QWidget*> widgets;
    // Sorted by index, whatever the order in the layout; of two controls with the same index the
    // later one takes the place.
    std::map<int, QWidget*> tabOrder;
    for (const ControlItem& item : layout.controls) {
        // A parent has to stand before its children in the layout, or at() throws.
        QWidget* parent = *item.parent ? widgets.at(item.parent) : this;
        const QString text = QString::fromStdString(item.text);
        QWidget* widget = nullptr;
        switch (item.kind) {
        case ControlKind::GroupBox:
            widget = new QGroupBox(text, parent);
            break;
        case ControlKind::Label:
            widget = new QLabel(text, parent);
            break;
        case ControlKind::Edit: {
            auto* edit = new QLineEdit(text, parent);
            widget = edit;
            form_.AddControl(std::make_unique<QtEdit>(item.name, edit));
            break;
        }
        case ControlKind::UpDown: {
            auto* upDown = new UpDownWidget(parent);
            widget = upDown;
            form_.AddControl(std::make_unique<QtUpDown>(item.name, upDown));
            break;
        }
        case ControlKind::Button: {
            auto* button = new QPushButton(text, parent);
            button->setAutoDefault(false);
            widget = button;
            form_.AddControl(std::make_unique<QtButton>(item.name, button));
            if (item.cancel) {
                button->setIcon(style()->standardIcon(QStyle::SP_DialogCancelButton));
                // The shortcut belongs to the window, so Escape works whichever control has the
                // focus. A form can have one such button: with two, Qt finds the key ambiguous and
                // activates neither.
                connect(new QShortcut(QKeySequence(Qt::Key_Escape), this), &QShortcut::activated,
                        button, &QPushButton::click);
            }
            break;
        }
        }
        widget->setObjectName(item.name);
        // For an up-down this gives the width that counts; PlaceBeside later sets its place and
        // height from a buddy under the same parent.
        widget->setGeometry(scaled(item.geometry));
        if (item.kind == ControlKind::Label)
            widget->adjustSize(); // labels size themselves to their text in the font at hand
        widgets[item.name] = widget;
        if (item.tabIndex >= 0)
            tabOrder[item.tabIndex] = widget;
    }
    QWidget* previous = nullptr;
    // Each call links one pair, so the pairs must come in rising order: indexes 0, 2 and 5 link 0
    // to 2, then 2 to 5.
    for (const auto& [index, widget] : tabOrder) {
        if (previous)
            setTabOrder(previous, widget);
        previous = widget;
    }
    setFixedSize(QSizeF(layout.width * scale, layout.height * scale).toSize());
}

// The close button and TForm::Close both end up here, and the form's answer decides what becomes
// of the window.
void FormWindow::closeEvent(QCloseEvent* event) {
    switch (form_.CloseRequested()) {
    case TCloseAction::caNone:
        event->ignore();
        return;
    case TCloseAction::caHide:
        event->accept(); // accepting a close hides the window
        return;
    case TCloseAction::caMinimize:
        event->ignore();
        showMinimized();
        return;
    case TCloseAction::caFree:
        event->accept();
        // The main form is left to TApplication::Run, which deletes it after the loop ends.
        // Another form is deleted by a queued call, because deleting it here would destroy this
        // window inside its own event handler; it must therefore come from new. With `this` as the
        // context the call is dropped if the window goes first, so no form is deleted twice.
        if (!form_.IsMainForm())
            QMetaObject::invokeMethod(
                this, [form = &form_] { delete form; }, Qt::QueuedConnection);
        return;
    }
}

// Centred the first time; later showings keep the place the window had when it was hidden.
void FormWindow::showEvent(QShowEvent* event) {
    // A restored window gets a show event too, and the flag keeps it from being centred again. On
    // a screen of 1920 by 1080 a form of 400 by 300 goes to 760, 390; one larger than the screen
    // starts at 0.
    if (!shownBefore_) {
        shownBefore_ = true;
        if (QScreen* screen = QGuiApplication::primaryScreen()) {
            const QRect area = screen->geometry();
            move(std::max(0, (area.width() - width()) / 2),
                 std::max(0, (area.height() - height()) / 2));
        }
    }
    QWidget::showEvent(event);
}

// The window builds its controls while this constructor runs. owner_ and controls_ are declared
// before window_ and so are ready for AddControl, but window_ is not set yet, and a derived form's
// handlers cannot be reached.
TForm::TForm(const FormLayout* layout, TApplication* owner)
    : owner_(owner), window_(std::make_unique<FormWindow>(*this, layout)) {}

// Defined here because the header only declares FormWindow, and unique_ptr needs the whole type to
// delete it.
TForm::~TForm() = default;

// The window's address, as a name only: nothing turns it back into a pointer.
HWND TForm::Handle() const {
    return reinterpret_cast<HWND>(window_.get());
}

void TForm::Show() {
    // Also restores a window that caMinimize left minimised, which show() would not.
    window_->showNormal();
}

void TForm::Hide() {
    window_->hide();
}

// A minimised window still counts as visible.
bool TForm::Visible() const {
    return window_->isVisible();
}

// The form may refuse and stay. If it is to be freed, that happens later from the event loop, so
// it still exists when this returns.
void TForm::Close() {
    window_->close();
}

void TForm::BringToFront() {
    // Raising changes only the stacking; the focus has to be asked for separately, and the window
    // system may refuse it.
    window_->raise();
    window_->activateWindow();
}

void TForm::SetIcon(const TIcon& icon) {
    window_->setWindowIcon(qIcon(icon));
}

} // namespace platform
