// Pop-up menus and timers on Qt: QMenu, QTimer, QCursor and the style's double-click time.
#include "menu_native.h"
#include "platform/gui/timer.h"

#include <QCursor>
#include <QGuiApplication>
#include <QStyleHints>
#include <QTimer>

namespace platform {

TPopupMenu::TPopupMenu(const std::string& name, TApplication* owner)
    : owner_(owner), native_(std::make_unique<Native>()) {
    native_->menu.setObjectName(QString::fromStdString(name));
}

// Defaulted here, where Native is a complete type, as unique_ptr needs to delete it.
TPopupMenu::~TPopupMenu() = default;

// Returns the new item's position, with separators counted too: item, separator, item give 0, 1,
// 2.
int TPopupMenu::AddItem(const std::string& caption, std::function<void()> onClick) {
    QAction* action = native_->menu.addAction(QString::fromStdString(caption));
    QObject::connect(action, &QAction::triggered, action, handled(std::move(onClick)));
    return int(native_->menu.actions().size()) - 1;
}

int TPopupMenu::AddSeparator() {
    native_->menu.addSeparator();
    return int(native_->menu.actions().size()) - 1;
}

// Returns at once, without waiting for a choice; the clicks arrive later through the event loop.
void TPopupMenu::Popup(int x, int y) {
    native_->menu.popup(QPoint(x, y));
}

struct TTimer::Native {
    QTimer timer;
};

// OnTimer is looked up at each tick, so it may be set or changed after construction, or left
// empty.
TTimer::TTimer() : native_(std::make_unique<Native>()) {
    QObject::connect(&native_->timer, &QTimer::timeout, &native_->timer, [this] {
        if (OnTimer)
            OnTimer();
    });
}

TTimer::~TTimer() = default;

void TTimer::SetInterval(unsigned milliseconds) {
    native_->timer.setInterval(int(milliseconds));
}

// Ticks repeat until Stop; starting a running timer begins its interval afresh.
void TTimer::Start() {
    native_->timer.start();
}

void TTimer::Stop() {
    native_->timer.stop();
}

bool TTimer::Active() const {
    return native_->timer.isActive();
}

// In global screen coordinates, the same that Popup takes.
TPoint GetCursorPos() {
    const QPoint at = QCursor::pos();
    return {at.x(), at.y()};
}

unsigned GetDoubleClickTime() {
    return unsigned(QGuiApplication::styleHints()->mouseDoubleClickInterval());
}

} // namespace platform
