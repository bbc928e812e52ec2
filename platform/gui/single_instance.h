#pragma once

#include <QObject>
#include <QString>

#include <functional>
#include <optional>
#include <string>

class QLocalServer;

namespace platform {

// One driver per user and profile directory: two would both play every signal.
//
// The first instance listens on an abstract local socket named after the user and the
// directory's canonical path, so "/dir", "/dir/" and a linked path are one key. The kernel frees
// the name when the process ends: no file is left behind, and a crashed driver never blocks the
// next start. The name is checked to belong to the same user (SO_PEERCRED), so another user who
// takes it first cannot stop the driver: it then runs without the guard and says so.
//
// Any user may ask the running instance for its status (tillora-ctl status); only its own user
// may make it show its dialog.
//
// A later start asks the first to show its dialog and ends. Where the first one is ending (it
// answers so, it cannot answer, or `exitPending` says an exit request waits for it in the file),
// the later one waits for the name to come free, at most a few seconds, and takes over.
class SingleInstance : public QObject {
    Q_OBJECT
public:
    // `directory` is the profile directory.
    explicit SingleInstance(const QString& directory, QObject* parent = nullptr);
    ~SingleInstance() override;

    // True where this process should run; false when another instance of ours runs and has been
    // asked to show itself.
    bool claim(const std::function<bool()>& exitPending);

    // What the first instance does when a later one starts; false when it is ending.
    std::function<bool()> onActivate;
    // What the first instance answers a status question with (one line).
    std::function<std::string()> onStatus;

    struct Running {
        long pid = -1; // from the socket's credentials, not from the answer
        long uid = -1;
        std::string answer; // the instance's status line
    };
    // Asks the driver that serves `directory`, whichever user runs it; nullopt when none does.
    static std::optional<Running> query(const QString& directory);

    // The socket name for a profile directory and a user (for the tests and tools that ask).
    static QString nameFor(const QString& directory, long uid = -1);

private:
    enum class Answer { Shown, Ending, Stranger, Gone };
    bool listen();
    Answer ask();

    QString name_;
    QLocalServer* server_ = nullptr;
};

} // namespace platform
