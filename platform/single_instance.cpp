#include "single_instance.h"

#include "diagnostics.h"

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QLocalServer>
#include <QLocalSocket>
#include <QThread>

#include <sys/socket.h>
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

QString SingleInstance::nameFor(const QString& directory) {
    QString canonical = QFileInfo(directory).canonicalFilePath();
    if (canonical.isEmpty()) // not there (yet): the path as written, made absolute and clean
        canonical = QDir::cleanPath(QDir(directory).absolutePath());
    const QString hash = QString::fromLatin1(
        QCryptographicHash::hash(canonical.toUtf8(), QCryptographicHash::Sha256).toHex().left(16));
    return QStringLiteral("tillora-sound-%1-%2").arg(::getuid()).arg(hash);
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
                writeErrorLine("tillora-sound: another user's process holds the name " +
                               name_.toStdString() +
                               "; running without the guard against a second driver");
                return true;
            case Answer::Ending:
            case Answer::Gone:
                break;
            }
        }
        if (clock.elapsed() > TakeOverBoundMs) {
            writeErrorLine("tillora-sound: the running driver did not end within " +
                           std::to_string(TakeOverBoundMs / 1000) + " s");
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
            if (peerUid(peer->socketDescriptor()) != long(::getuid())) {
                peer->disconnectFromServer();
                continue;
            }
            connect(peer, &QLocalSocket::readyRead, peer, [this, peer] {
                if (!peer->canReadLine())
                    return;
                if (peer->readLine().trimmed() == "show")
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
