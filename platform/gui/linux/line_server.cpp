/*
 * Serves short questions on a listening socket without threads: Qt notifiers and timers call in
 * from the event loop. acceptAll takes waiting connections and gives those it admits a Client,
 * kept in clients_ by descriptor; read gathers bytes until a line is whole, asks answer_ and sends
 * the reply; drop ends the connection, whether answered, failed or idle too long. The callbacks
 * carry the descriptor rather than a pointer, so read and drop look it up again and do nothing if
 * it is gone.
 */
#include "line_server.h"

#include <QSocketNotifier>
#include <QTimer>

#include <algorithm>
#include <cerrno>
#include <sys/socket.h>
#include <unistd.h>

namespace platform {
namespace {

constexpr int OutOfDescriptorsPauseMs = 100;

} // namespace

struct LineServer::Client {
    instance::Peer peer;
    std::string buffer;
    std::unique_ptr<QSocketNotifier> notifier;
    std::unique_ptr<QTimer> idle;
};

LineServer::LineServer(int listenFd, Admit admit, Answer answer, QObject* parent)
    : QObject(parent), listenFd_(listenFd), admit_(std::move(admit)), answer_(std::move(answer)),
      notifier_(new QSocketNotifier(listenFd, QSocketNotifier::Read, this)),
      pause_(new QTimer(this)) {
    pause_->setSingleShot(true);
    // Connections still queued make the notifier fire again once it is enabled, so the pause
    // delays them but does not lose them.
    connect(pause_, &QTimer::timeout, this, [this] { notifier_->setEnabled(true); });
    connect(notifier_, &QSocketNotifier::activated, this, &LineServer::acceptAll);
}

// Notifiers go before their descriptors are closed, so that Qt does not watch a closed one.
LineServer::~LineServer() {
    delete notifier_;
    for (auto& [fd, client] : clients_) {
        client->notifier.reset();
        ::close(fd);
    }
    ::close(listenFd_);
}

// Empties the queue in one go; the listening socket must be non-blocking, or the last accept4
// would stall the event loop.
void LineServer::acceptAll() {
    while (true) {
        const int fd = ::accept4(listenFd_, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
        if (fd < 0) {
            if (errno == EMFILE || errno == ENFILE || errno == ENOBUFS || errno == ENOMEM) {
                notifier_->setEnabled(false); // the queue waits; try again in a moment
                pause_->start(OutOfDescriptorsPauseMs);
            }
            return;
        }
        const auto peer = instance::peerOf(fd);
        const auto sameAccount = [&](const auto& client) {
            return client.second->peer.uid == peer->uid;
        };
        // The test of peer comes first because sameAccount dereferences it. With two connections
        // open, an account's third is closed even if six of the eight places are free.
        if (!peer || clients_.size() >= MaxClients ||
            std::size_t(std::ranges::count_if(clients_, sameAccount)) >= MaxPerAccount ||
            !admit_(*peer)) {
            ::close(fd);
            continue;
        }
        auto client = std::make_unique<Client>();
        client->peer = *peer;
        client->notifier = std::make_unique<QSocketNotifier>(fd, QSocketNotifier::Read);
        connect(client->notifier.get(), &QSocketNotifier::activated, this,
                [this, fd] { read(fd); });
        client->idle = std::make_unique<QTimer>();
        client->idle->setSingleShot(true);
        connect(client->idle.get(), &QTimer::timeout, this, [this, fd] { drop(fd); });
        client->idle->start(IdleBoundMs);
        clients_[fd] = std::move(client);
    }
}

// A question may arrive in pieces: each call does one recv and leaves an incomplete line in the
// client's buffer for the next.
void LineServer::read(int fd) {
    const auto found = clients_.find(fd);
    if (found == clients_.end())
        return;
    Client& client = *found->second;
    char buffer[instance::MaxQuestion];
    const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
    if (n < 0 && (errno == EAGAIN || errno == EINTR))
        return;
    if (n <= 0) {
        drop(fd);
        return;
    }
    client.buffer.append(buffer, std::size_t(n));
    const auto framed = instance::firstLine(client.buffer, instance::MaxQuestion);
    if (framed.state == instance::FirstLine::Partial)
        return;
    if (framed.state == instance::FirstLine::TooLong) { // a question is one short line
        drop(fd);
        return;
    }
    const std::string& question = framed.text;
    // A copy, since the client may be gone before answer_ returns.
    const instance::Peer peer = client.peer;
    client.notifier->setEnabled(false); // answering may run the event loop (a dialog shown)
    const std::string answer = answer_(question, peer);
    // The idle timer still runs during answer_, so a nested event loop may have dropped this
    // client.
    if (!clients_.contains(fd))
        return;
    if (!answer.empty()) {
        const std::string line = answer + "\n";
        [[maybe_unused]] auto sent =
            ::send(fd, line.data(), line.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
    }
    drop(fd);
}

void LineServer::drop(int fd) {
    const auto found = clients_.find(fd);
    if (found == clients_.end())
        return;
    // Timers and notifiers may be the sender of the signal that led here: delete them later.
    found->second->notifier->setEnabled(false);
    found->second->idle->stop();
    found->second->notifier.release()->deleteLater();
    found->second->idle.release()->deleteLater();
    // Both pointers were released above, so erasing the Client does not delete the notifier or
    // timer a second time.
    clients_.erase(found);
    ::close(fd);
}

} // namespace platform
