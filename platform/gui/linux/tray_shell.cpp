// The tray shell on Qt: a QSystemTrayIcon per icon, its activations handed to the icon's handler
// as the callback message, by the shell itself. Runs on the GUI thread.
#include "platform/gui/tray_shell.h"

#include "form_window.h"
#include "icon_data.h"
#include "menu_native.h"
#include "platform/base/diagnostics.h"
#include "platform/gui/application.h"

#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusVariant>
#include <QMenu>
#include <QPointer>
#include <QSystemTrayIcon>

#include <map>
#include <memory>

namespace platform {
namespace {

// Whether Qt will put icons on a StatusNotifierItem host: it decides once per process, when the
// first icon is made, by whether a watcher with a registered host is on the session bus. Each
// question is bounded: a watcher that does not answer is taken as none.
bool hostDrawsMenus() {
    static const bool dbus = [] {
        constexpr int Bound = 2000; // ms
        const QString watcher = "org.kde.StatusNotifierWatcher";
        auto bus = QDBusConnection::sessionBus();
        if (!bus.isConnected())
            return false;
        const auto ask = [&](const QString& service, const QString& path, const QString& iface,
                             const QString& method, const QVariantList& arguments) {
            auto call = QDBusMessage::createMethodCall(service, path, iface, method);
            call.setArguments(arguments);
            const QDBusMessage reply = bus.call(call, QDBus::Block, Bound);
            return reply.type() == QDBusMessage::ReplyMessage && !reply.arguments().isEmpty()
                       ? reply.arguments().first()
                       : QVariant();
        };
        if (!ask("org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                 "NameHasOwner", {watcher})
                 .toBool())
            return false;
        const QVariant host =
            ask(watcher, "/StatusNotifierWatcher", "org.freedesktop.DBus.Properties", "Get",
                {watcher, QString("IsStatusNotifierHostRegistered")});
        return host.value<QDBusVariant>().variant().toBool();
    }();
    return dbus;
}

class QtTrayShell : public TrayShell {
public:
    explicit QtTrayShell(bool headless) : headless_(headless) {}

    bool notify(std::uint32_t message, const NotifyIconData& data) override {
        if (headless_)
            return false; // no display, no tray: the driver has said so already
        const Key key{data.hWnd, data.uID};
        auto it = icons_.find(key);
        if (message == NIM_DELETE) {
            if (it == icons_.end())
                return false;
            icons_.erase(it);
            return true;
        }
        if (message == NIM_ADD) {
            if (it != icons_.end())
                return false; // already there, as the desktop shell answers
            it = icons_.emplace(key, Entry{}).first;
            it->second.icon = std::make_unique<QSystemTrayIcon>();
            connect(it->second, key);
            it->second.icon->setContextMenu(menuFor(key));
            sayIfNoTray();
        } else if (message != NIM_MODIFY || it == icons_.end()) {
            return false;
        }
        Entry& e = it->second;
        if (data.uFlags & NIF_MESSAGE)
            e.callback = data.uCallbackMessage;
        if (data.uFlags & NIF_ICON)
            e.icon->setIcon(qIcon(data.hIcon));
        if (data.uFlags & NIF_TIP) {
            const QString tip = QString::fromLocal8Bit(data.szTip);
            e.icon->setToolTip(tip);
            // A StatusNotifierItem's title, which hosts show and screen readers read as the
            // icon's name, is the application's name in Qt: it is the tip. (Qt would append a
            // display name to every window's caption; the name it leaves alone.)
            if (!tip.isEmpty())
                QCoreApplication::setApplicationName(tip);
        }
        e.icon->show();
        return true;
    }

    WndProc attach(TForm& owner, std::uint32_t id, WndProc handler) override {
        handlers_[Key{owner.Handle(), id}] = std::move(handler);
        owners_[owner.Handle()] = &owner.Window();
        return [](HWND, UINT, WPARAM, LPARAM) -> LRESULT { return 0; };
    }

    void detach(HWND owner, std::uint32_t id, WndProc) override { handlers_.erase(Key{owner, id}); }

    void foreground(HWND owner) override {
        auto it = owners_.find(owner);
        QWidget* window = it == owners_.end() ? nullptr : it->second.data();
        if (window && window->isVisible()) {
            window->raise();
            window->activateWindow();
        }
    }

    void setHostMenu(HWND window, std::uint32_t id, TPopupMenu* menu) override {
        const Key key{window, id};
        menus_[key] = menu ? &menu->native().menu : nullptr;
        if (auto it = icons_.find(key); it != icons_.end())
            it->second.icon->setContextMenu(menuFor(key));
    }

private:
    using Key = std::pair<HWND, std::uint32_t>;
    struct Entry {
        std::unique_ptr<QSystemTrayIcon> icon;
        UINT callback = 0;
    };

    // Only hosts that draw the menu themselves get it: an XEmbed tray reports the right button and
    // the icon's owner opens its menu, which would otherwise open twice.
    QMenu* menuFor(Key key) const {
        if (!hostDrawsMenus())
            return nullptr;
        auto m = menus_.find(key);
        return m == menus_.end() ? nullptr : m->second.data();
    }

    void connect(Entry& e, Key key) {
        QObject::connect(e.icon.get(), &QSystemTrayIcon::activated, e.icon.get(),
                         [this, key](QSystemTrayIcon::ActivationReason reason) {
                             UINT mouse = 0;
                             switch (reason) {
                             case QSystemTrayIcon::Trigger:
                                 // A StatusNotifierItem host's Activate is its primary click, and
                                 // the protocol has no double click: it stands for one.
                                 mouse = hostDrawsMenus() ? WM_LBUTTONDBLCLK : WM_LBUTTONDOWN;
                                 break;
                             case QSystemTrayIcon::DoubleClick:
                                 mouse = WM_LBUTTONDBLCLK;
                                 break;
                             case QSystemTrayIcon::Context:
                                 mouse = WM_RBUTTONDOWN;
                                 break;
                             default:
                                 return;
                             }
                             auto icon = icons_.find(key);
                             auto handler = handlers_.find(key);
                             if (icon == icons_.end() || handler == handlers_.end())
                                 return;
                             // A copy: the handler may end the icon, and itself with it.
                             const WndProc procedure = handler->second;
                             procedure(key.first, icon->second.callback, key.second, LPARAM(mouse));
                         });
    }

    void sayIfNoTray() {
        if (said_ || headless_ || QSystemTrayIcon::isSystemTrayAvailable())
            return;
        said_ = true;
        say("no system tray is available now; the icon appears when "
            "one starts");
    }

    std::map<Key, Entry> icons_;
    std::map<Key, WndProc> handlers_;
    std::map<HWND, QPointer<QWidget>> owners_; // a form that goes is forgotten
    std::map<Key, QPointer<QMenu>> menus_;
    const bool headless_;
    bool said_ = false;
};

} // namespace

std::unique_ptr<TrayShell> newDesktopShell(bool headless) {
    return std::make_unique<QtTrayShell>(headless);
}

} // namespace platform
