// The visual cue on Linux: org.freedesktop.Notifications' Notify, called without waiting; its
// answer (the notification's id) is kept so the next signal's notification replaces it.
#include "platform/gui/visual_cue.h"

#include "platform/base/diagnostics.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QObject>
#include <QStringList>
#include <QVariantMap>

namespace platform {
namespace {

constexpr int ShownForMs = 3000;

// Each show() sends one call and returns; the answer comes later through the event loop and sets
// lastId_ for the next call. Signals shown before an answer arrives carry the id known until then.
class NotificationCue : public VisualCue {
public:
    void show(const std::string& signal) override {
        QDBusConnection bus = QDBusConnection::sessionBus();
        if (!bus.isConnected()) {
            report_.failed("no session bus (" + bus.lastError().message().toStdString() +
                           "); signals are not shown on the desktop");
            return;
        }
        QDBusMessage call = QDBusMessage::createMethodCall(
            "org.freedesktop.Notifications", "/org/freedesktop/Notifications",
            "org.freedesktop.Notifications", "Notify");
        const QVariantMap hints{{"category", QStringLiteral("x-tillora.signal")},
                                {"transient", true},
                                {"desktop-entry", QStringLiteral("tillora-sound")}};
        // Notify takes its arguments by position and exact D-Bus type, hence quint32 for the
        // replaced id and qint32 for the timeout. The signal text is the summary; the body and the
        // action list stay empty.
        call << QStringLiteral("Tillora Sound Driver") << lastId_ << QStringLiteral("tillora-sound")
             << QString::fromStdString(signal) << QString() << QStringList() << hints
             << qint32(ShownForMs);
        // owner_ is also the context of the connection, so the lambda cannot run on a cue that is
        // gone.
        auto* watcher = new QDBusPendingCallWatcher(bus.asyncCall(call), &owner_);
        QObject::connect(watcher, &QDBusPendingCallWatcher::finished, &owner_,
                         [this](QDBusPendingCallWatcher* w) {
                             const QDBusPendingReply<quint32> reply = *w;
                             // Deferred, because the watcher is still emitting the signal that
                             // runs this lambda.
                             w->deleteLater();
                             if (reply.isError()) {
                                 report_.failed("no desktop notification service (" +
                                                reply.error().message().toStdString() +
                                                "); signals are not shown on the desktop");
                                 // lastId_ keeps its earlier value after an error.
                                 return;
                             }
                             lastId_ = reply.value();
                             report_.succeeded();
                         });
    }

private:
    QObject owner_; // the pending calls' watchers go with the cue
    // Zero replaces nothing, so the first signal opens a new notification. Once the service
    // answers 7, say, the next call sends 7.
    quint32 lastId_ = 0;
    ReportOnce report_{"visual cue"};
};

} // namespace

std::unique_ptr<VisualCue> newNotificationCue() {
    return std::make_unique<NotificationCue>();
}

} // namespace platform
