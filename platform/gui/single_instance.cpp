#include "single_instance.h"

#include "platform/base/diagnostics.h"

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QLocalServer>
#include <QLocalSocket>
#include <QThread>

#include <cstring>
#include <fstream>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

namespace platform {
namespace {

constexpr int TakeOverBoundMs = 5000;
constexpr int RetryMs = 50;

// The user at the other end of a connected local socket; -1 when unknown.
long peerUid(qintptr fd) {
    struct ucred cred {};
    socklen_t length = sizeof cred;
    if (::getsockopt(int(fd), SOL_SOCKET, SO_PEERCRED, &cred, &length) != 0)
        return -1;
    return long(cred.uid);
}

} // namespace

SingleInstance::SingleInstance(const QString& directory, QObject* parent)
    : QObject(parent), name_(nameFor(directory)) {}

SingleInstance::~SingleInstance() {
    if (server_)
        server_->close();
}

namespace {

QString directoryHash(const QString& directory) {
    QString canonical = QFileInfo(directory).canonicalFilePath();
    if (canonical.isEmpty()) // not there (yet): the path as written, made absolute and clean
        canonical = QDir::cleanPath(QDir(directory).absolutePath());
    return QString::fromLatin1(
        QCryptographicHash::hash(canonical.toUtf8(), QCryptographicHash::Sha256).toHex().left(16));
}

// Connects to an abstract local socket; -1 when nobody listens.
int connectAbstract(const std::string& name) {
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    if (name.size() + 1 > sizeof address.sun_path)
        return -1;
    std::memcpy(address.sun_path + 1, name.data(), name.size());
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd >= 0 && ::connect(fd, reinterpret_cast<sockaddr*>(&address),
                             socklen_t(sizeof(sa_family_t) + 1 + name.size())) == 0)
        return fd;
    if (fd >= 0)
        ::close(fd);
    return -1;
}

// Writes a question and reads one line of answer, waiting at most `timeoutMs` for it.
std::optional<std::string> askLine(int fd, std::string_view question, int timeoutMs) {
    if (::write(fd, question.data(), question.size()) != ssize_t(question.size()))
        return std::nullopt;
    std::string answer;
    char buffer[256];
    while (answer.find('\n') == std::string::npos && answer.size() < 4096) {
        pollfd p{fd, POLLIN, 0};
        if (::poll(&p, 1, timeoutMs) <= 0)
            return std::nullopt;
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n <= 0)
            break;
        answer.append(buffer, std::size_t(n));
    }
    if (answer.find('\n') == std::string::npos)
        return std::nullopt;
    return answer.substr(0, answer.find('\n'));
}

} // namespace

QString SingleInstance::nameFor(const QString& directory, long uid) {
    return QStringLiteral("tillora-sound-%1-%2")
        .arg(uid < 0 ? long(::getuid()) : uid)
        .arg(directoryHash(directory));
}

// The drivers of every user listen on names that differ in the uid only; the kernel lists the
// abstract names in use.
std::optional<SingleInstance::Running> SingleInstance::query(const QString& directory) {
    const std::string suffix = "-" + directoryHash(directory).toStdString();
    std::ifstream table("/proc/net/unix");
    for (std::string line; std::getline(table, line);) {
        const auto at = line.find(" @tillora-sound-");
        if (at == std::string::npos || !line.ends_with(suffix))
            continue;
        const int fd = connectAbstract(line.substr(at + 2));
        if (fd < 0)
            continue;
        Running running;
        struct ucred cred {};
        socklen_t length = sizeof cred;
        if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &length) == 0)
            running.pid = cred.pid, running.uid = long(cred.uid);
        const auto answer = askLine(fd, "status\n", 2000);
        ::close(fd);
        if (answer) {
            running.answer = *answer;
            return running;
        }
    }
    return std::nullopt;
}

bool SingleInstance::claim(const std::function<bool()>& exitPending) {
    QElapsedTimer clock;
    clock.start();
    while (!listen()) {
        // A driver with an exit request still to obey is ending: wait for it rather than ask.
        if (!exitPending || !exitPending()) {
            switch (ask()) {
            case Answer::Shown:
                return false;
            case Answer::Stranger:
                say("another user's process holds the name " + name_.toStdString() +
                    "; running without the guard against a second driver");
                return true;
            case Answer::Ending:
            case Answer::Gone:
                break;
            }
        }
        if (clock.elapsed() > TakeOverBoundMs) {
            say("the running driver did not end within " + std::to_string(TakeOverBoundMs / 1000) +
                " s");
            return false;
        }
        QThread::msleep(RetryMs);
    }
    return true;
}

bool SingleInstance::listen() {
    auto* server = new QLocalServer(this);
    server->setSocketOptions(QLocalServer::AbstractNamespaceOption);
    if (!server->listen(name_)) {
        delete server;
        return false;
    }
    server_ = server;
    // The name comes free as soon as the main loop ends, so a new driver need not wait for the
    // rest of this one's shutdown.
    connect(qApp, &QCoreApplication::aboutToQuit, server_, &QLocalServer::close);
    connect(server_, &QLocalServer::newConnection, this, [this] {
        while (QLocalSocket* peer = server_->nextPendingConnection()) {
            connect(peer, &QLocalSocket::disconnected, peer, &QObject::deleteLater);
            const bool sameUser = peerUid(peer->socketDescriptor()) == long(::getuid());
            connect(peer, &QLocalSocket::readyRead, peer, [this, peer, sameUser] {
                if (!peer->canReadLine()) {
                    if (peer->bytesAvailable() > 256) // a question is one short line
                        peer->abort();
                    return;
                }
                const QByteArray question = peer->readLine().trimmed();
                if (question == "status")
                    peer->write(QByteArray::fromStdString(
                        (onStatus ? onStatus() : std::string("running")) + "\n"));
                else if (question == "show" && sameUser)
                    peer->write(onActivate && !onActivate() ? "ending\n" : "shown\n");
                peer->flush();
                peer->disconnectFromServer();
            });
        }
    });
    return true;
}

// The running instance may be busy playing a signal for a moment: an answer that does not come
// counts as "ending", and the caller asks again.
SingleInstance::Answer SingleInstance::ask() {
    QLocalSocket socket;
    socket.setSocketOptions(QLocalSocket::AbstractNamespaceOption);
    socket.connectToServer(name_);
    if (!socket.waitForConnected(500))
        return Answer::Gone;
    if (peerUid(socket.socketDescriptor()) != long(::getuid()))
        return Answer::Stranger;
    socket.write("show\n");
    socket.waitForBytesWritten(500);
    QElapsedTimer clock;
    clock.start();
    while (!socket.canReadLine() && clock.elapsed() < 1500)
        if (!socket.waitForReadyRead(100) && socket.state() != QLocalSocket::ConnectedState)
            break;
    if (socket.canReadLine() && socket.readLine().trimmed() == "shown")
        return Answer::Shown;
    return Answer::Ending;
}

} // namespace platform
