#pragma once

#include "platform/instance/linux/channel.h"

#include <QObject>

#include <functional>
#include <map>
#include <memory>
#include <string>

class QSocketNotifier;
class QTimer;

namespace platform {

// Answers one-line questions on a listening socket, from the GUI thread's event loop.
//
// A socket may be reached by peers we do not trust, so: a peer that `admit` refuses is closed
// at once; at most MaxClients connections are open at a time, the rest are closed as they come;
// a connection that has not sent a whole question (one short line) within IdleBound is closed;
// answers are written without blocking. Out of descriptors, accepting pauses for a moment
// instead of spinning. Nothing a peer does costs more than a few descriptors or blocks the loop.
class LineServer : public QObject {
public:
    static constexpr std::size_t MaxClients = 8;
    // One account's idle connections cannot take every place from another's question.
    static constexpr std::size_t MaxPerAccount = 2;
    static constexpr int IdleBoundMs = 1000;

    using Admit = std::function<bool(const instance::Peer&)>;
    // The answer to a question (without its line end); empty: close without answering.
    using Answer = std::function<std::string(const std::string&, const instance::Peer&)>;

    // Takes over the listening socket `listenFd`.
    LineServer(int listenFd, Admit admit, Answer answer, QObject* parent = nullptr);
    ~LineServer() override;
    LineServer(const LineServer&) = delete;
    LineServer& operator=(const LineServer&) = delete;

private:
    struct Client;
    void acceptAll();
    void read(int fd);
    void drop(int fd);

    int listenFd_;
    Admit admit_;
    Answer answer_;
    QSocketNotifier* notifier_;
    QTimer* pause_;
    std::map<int, std::unique_ptr<Client>> clients_;
};

} // namespace platform
