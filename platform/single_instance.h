#pragma once

#include <QObject>
#include <QString>

#include <functional>

class QLocalServer;

namespace platform {

// One driver per user and profile directory: two would both play every signal. The first
// instance holds a lock and listens on a local socket; a later one asks it to show itself and
// ends. The lock is the kernel's, so a crashed driver never blocks the next start.
class SingleInstance : public QObject {
    Q_OBJECT
public:
    // `key` names what must not run twice (here: the profile directory).
    explicit SingleInstance(const QString& key, QObject* parent = nullptr);
    ~SingleInstance() override;

    // True for the first instance; false when another one runs (and has been asked to show).
    bool claim();

    // What the first instance does when a later one starts.
    std::function<void()> onActivate;

    QString socketPath() const { return socketPath_; }

private:
    bool notifyRunning();

    QString lockPath_, socketPath_;
    int lockFd_ = -1;
    QLocalServer* server_ = nullptr;
};

} // namespace platform
