#include "DatagramConnection.h"

#include <netdb.h>
#include <netinet/in.h>
#include <netinet/ip.h>
#include <poll.h>
#include <sys/epoll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <pthread.h>

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <functional>
#include <cstring>
#include <deque>
#include <mutex>
#include <shared_mutex>
#include <system_error>
#include <thread>
#include <unordered_map>
#include <utility>
#include <vector>

#include "PTTInfra/Runtime/ThreadPriority.h"

namespace ptt {

std::string SocketError::description() const {
    if (domain == Domain::resolver) {
        if (code == EAI_SYSTEM) return "Name resolution failed";
        return gai_strerror(code);
    }
    char buf[256];
    // GNU strerror_r: returns the text, which may or may not be in buf.
    const char* text = strerror_r(code, buf, sizeof buf);
    return text ? std::string(text) : std::string("Unknown error ") + std::to_string(code);
}

const char* toString(DatagramConnection::State state) noexcept {
    switch (state) {
        case DatagramConnection::State::setup: return "setup";
        case DatagramConnection::State::preparing: return "preparing";
        case DatagramConnection::State::waiting: return "waiting";
        case DatagramConnection::State::ready: return "ready";
        case DatagramConnection::State::failed: return "failed";
        case DatagramConnection::State::cancelled: return "cancelled";
    }
    return "unknown";
}

namespace {

// Largest UDP payload plus headroom: a datagram always arrives whole.
constexpr size_t kReceiveBufferSize = 65536;
// DSCP EF (46) in the upper six bits of the traffic-class byte.
constexpr int kTrafficClassEF = 46 << 2;

// Errors after which a later attempt may well succeed (no route yet, the
// interface is down): the connection waits and tries again instead of failing.
bool isPathError(int err) noexcept {
    switch (err) {
        case ENETUNREACH:
        case EHOSTUNREACH:
        case ENETDOWN:
        case EHOSTDOWN:
        case EADDRNOTAVAIL:
            return true;
        default:
            return false;
    }
}

using State = DatagramConnection::State;

// One thread of the process waits for readable sockets of every connection
// and hands each readiness to its connection, which reads on its own queue.
// Registrations are one-shot and re-armed by the connection when it asks for
// the next datagram. Never destroyed: connections of static objects may still
// be cancelled while the process exits.
class SocketPoller {
public:
    using Readable = std::function<void()>;

    // Throws std::system_error when the poller cannot be set up.
    static SocketPoller& instance() {
        static SocketPoller* poller = new SocketPoller;
        return *poller;
    }

    // Watches fd (not yet armed); returns the registration's id.
    uint64_t add(int fd, Readable readable, int& error) {
        std::lock_guard lock(mutex_);
        const uint64_t id = nextId_++;
        epoll_event ev{};
        ev.events = 0;
        ev.data.u64 = id;
        if (::epoll_ctl(epollFd_, EPOLL_CTL_ADD, fd, &ev) != 0) {
            error = errno;
            return 0;
        }
        handlers_.emplace(id, std::move(readable));
        return id;
    }

    // Reports the next readiness of fd once.
    void arm(int fd, uint64_t id) const {
        epoll_event ev{};
        ev.events = EPOLLIN | EPOLLONESHOT;
        ev.data.u64 = id;
        ::epoll_ctl(epollFd_, EPOLL_CTL_MOD, fd, &ev);
    }

    // Before fd is closed. A readiness already taken from the kernel may
    // still be handed over; the connection ignores it once cancelled.
    void remove(int fd, uint64_t id) {
        Readable dropped;
        std::lock_guard lock(mutex_);
        ::epoll_ctl(epollFd_, EPOLL_CTL_DEL, fd, nullptr);
        auto it = handlers_.find(id);
        if (it == handlers_.end()) return;
        dropped = std::move(it->second);
        handlers_.erase(it);
    }

private:
    SocketPoller() : epollFd_(::epoll_create1(EPOLL_CLOEXEC)) {
        if (epollFd_ < 0) throw std::system_error(errno, std::generic_category(), "epoll_create1");
        try {
            std::thread([this] { run(); }).detach();
        } catch (...) {
            ::close(epollFd_);
            throw;
        }
    }

    void run() {
        pthread_setname_np(pthread_self(), "ptt.udp-poller");
        // Received voice waits here for its read.
        try {
            ThreadPriorityRegistry::process().noteCurrentThread(ThreadRole::audioWork);
        } catch (...) {
            // Out of memory for the note: the poller runs at normal priority.
        }
        epoll_event events[32];
        for (;;) {
            const int n = ::epoll_wait(epollFd_, events, 32, -1);
            for (int i = 0; i < n; ++i) {
                Readable readable;
                {
                    std::lock_guard lock(mutex_);
                    auto it = handlers_.find(events[i].data.u64);
                    if (it != handlers_.end()) readable = it->second;
                }
                if (readable) readable();
            }
        }
    }

    const int epollFd_;
    std::mutex mutex_;
    uint64_t nextId_ = 1;
    std::unordered_map<uint64_t, Readable> handlers_;
};

class UdpSocketConnection final : public DatagramConnection {
public:
    UdpSocketConnection(std::string host, uint16_t port, DatagramParameters params)
        : core_(std::make_shared<Core>(std::move(host), port, params)) {}

    ~UdpSocketConnection() override { cancel(); }

    void setStateUpdateHandler(StateHandler handler) override {
        std::lock_guard lock(core_->mutex);
        core_->stateHandler = std::move(handler);
    }

    void start(QueuePtr queue) override { core_->start(std::move(queue)); }
    void cancel() override { core_->cancel(); }
    void receiveMessage(ReceiveCompletion completion) override { core_->receiveMessage(std::move(completion)); }

    void send(std::span<const uint8_t> datagram, SendCompletion completion) override {
        auto error = core_->sendNow(datagram);
        if (!completion) return;
        QueuePtr q;
        {
            std::lock_guard lock(core_->mutex);
            q = core_->queue.lock();
        }
        if (q) {
            q->async([completion = std::move(completion), error] { completion(error); });
        } else {
            completion(error);
        }
    }

    std::optional<SocketError> sendNow(std::span<const uint8_t> datagram) override { return core_->sendNow(datagram); }

private:
    // Everything the poller, the helper thread and queue tasks share; it
    // outlives the connection object while any of them still holds it.
    struct Core : std::enable_shared_from_this<Core> {
        // Datagrams handed over by one queue task before it makes room for
        // other work.
        static constexpr int kReadBatch = 32;

        Core(std::string h, uint16_t p, DatagramParameters pr) : host(std::move(h)), port(p), params(pr) {}

        ~Core() {
            if (socketFd >= 0) {
                if (pollId != 0) SocketPoller::instance().remove(socketFd, pollId);
                ::close(socketFd);
            }
        }

        const std::string host;
        const uint16_t port;
        const DatagramParameters params;

        // Guards everything below except the buffer; the socket descriptor
        // is changed only with socketMutex held as well.
        std::mutex mutex;
        // Held weakly: queued work holds the Core, and the Core must not keep
        // its owner's queue alive after the owner is gone.
        std::weak_ptr<DispatchQueue> queue;
        StateHandler stateHandler;
        State state = State::setup;
        bool started = false;
        bool cancelled = false;
        // Wakes the helper thread out of its wait between attempts.
        std::condition_variable retryWake;
        std::deque<std::pair<State, std::optional<SocketError>>> pendingStates;
        bool deliveringStates = false;
        ReceiveCompletion pendingReceive;
        // A queue task is reading (or about to): it serves pendingReceive.
        bool readPosted = false;

        // Shared for sends and reads, exclusive for closing, so a descriptor
        // number is never used after it was closed (and perhaps reused).
        std::shared_mutex socketMutex;
        int socketFd = -1;
        uint64_t pollId = 0;
        // Only the one reading task touches it.
        std::vector<uint8_t> buffer = std::vector<uint8_t>(kReceiveBufferSize);

        // An address literal connects at once, on the caller's thread: a
        // datagram socket's connect never waits. A name, or a path that is
        // not there yet, is left to a helper thread that lives only until
        // the socket is ready (or the connection ends).
        void start(QueuePtr q) {
            std::unique_lock fdLock(socketMutex);
            std::unique_lock lock(mutex);
            if (started || cancelled) return;
            started = true;
            queue = q;
            postStateLocked(State::preparing, std::nullopt);
            addrinfo* list = nullptr;
            if (resolveLiteral(list)) {
                const auto outcome = connectLocked(list);
                ::freeaddrinfo(list);
                if (outcome != Attempt::retry) return;
            }
            lock.unlock();
            fdLock.unlock();
            try {
                std::thread([self = shared_from_this()] { self->keepTrying(); }).detach();
            } catch (const std::system_error& e) {
                // Out of threads: a failure of this connection, not of the process.
                postState(State::failed, SocketError::posix(e.code().value()));
            }
        }

        // ---- states ---------------------------------------------------------

        void postStateLocked(State s, std::optional<SocketError> error) {
            state = s;
            pendingStates.emplace_back(s, error);
            if (deliveringStates) return;
            auto q = queue.lock();
            if (!q) return;
            deliveringStates = true;
            q->async([self = shared_from_this()] { self->drainStates(); });
        }

        void postState(State s, std::optional<SocketError> error = std::nullopt) {
            std::lock_guard lock(mutex);
            if (cancelled) return;
            postStateLocked(s, error);
        }

        // One drainer at a time, so that handlers see the states in order even
        // when the queue runs tasks side by side.
        void drainStates() {
            for (;;) {
                std::pair<State, std::optional<SocketError>> next;
                StateHandler handler;
                {
                    std::lock_guard lock(mutex);
                    if (pendingStates.empty()) {
                        deliveringStates = false;
                        return;
                    }
                    next = std::move(pendingStates.front());
                    pendingStates.pop_front();
                    handler = stateHandler;
                }
                if (handler) handler(next.first, next.second);
            }
        }

        // ---- connecting --------------------------------------------------------

        enum class Attempt { ready, retry, giveUp };

        addrinfo hints(bool numericHost) const {
            addrinfo h{};
            h.ai_family = AF_UNSPEC;
            h.ai_socktype = SOCK_DGRAM;
            h.ai_protocol = IPPROTO_UDP;
            h.ai_flags = AI_NUMERICSERV | (numericHost ? AI_NUMERICHOST : 0);
            return h;
        }

        bool usableHost() const { return !host.empty() && host.find('\0') == std::string::npos; }

        // True when the host is an address literal; it then never blocks.
        bool resolveLiteral(addrinfo*& list) const {
            if (!usableHost()) return false;
            const addrinfo h = hints(true);
            return ::getaddrinfo(host.c_str(), std::to_string(port).c_str(), &h, &list) == 0;
        }

        // Connects a socket to the first address that takes it and hands it
        // to the poller. Needs both locks held; the connection is not cancelled.
        Attempt connectLocked(const addrinfo* list) {
            int lastErr = EADDRNOTAVAIL;
            int fd = -1;
            for (const addrinfo* ai = list; ai != nullptr; ai = ai->ai_next) {
                fd = ::socket(ai->ai_family, ai->ai_socktype | SOCK_NONBLOCK | SOCK_CLOEXEC, ai->ai_protocol);
                if (fd < 0) {
                    lastErr = errno;
                    continue;
                }
                if (params.interactiveVoice) {
                    const int tos = kTrafficClassEF;
                    // Best effort: the mark is a request the network may ignore.
                    if (ai->ai_family == AF_INET6) {
                        ::setsockopt(fd, IPPROTO_IPV6, IPV6_TCLASS, &tos, sizeof tos);
                    } else {
                        ::setsockopt(fd, IPPROTO_IP, IP_TOS, &tos, sizeof tos);
                    }
                }
                if (::connect(fd, ai->ai_addr, ai->ai_addrlen) == 0) break;
                lastErr = errno;
                ::close(fd);
                fd = -1;
            }
            if (fd < 0) {
                if (isPathError(lastErr)) {
                    postStateLocked(State::waiting, SocketError::posix(lastErr));
                    return Attempt::retry;
                }
                postStateLocked(State::failed, SocketError::posix(lastErr));
                return Attempt::giveUp;
            }
            int error = 0;
            uint64_t id = 0;
            try {
                std::weak_ptr<Core> weak = weak_from_this();
                id = SocketPoller::instance().add(
                    fd,
                    [weak] {
                        if (auto self = weak.lock()) self->socketReadable();
                    },
                    error);
            } catch (const std::system_error& e) {
                error = e.code().value();
            }
            if (id == 0) {
                ::close(fd);
                postStateLocked(State::failed, SocketError::posix(error));
                return Attempt::giveUp;
            }
            socketFd = fd;
            pollId = id;
            postStateLocked(State::ready, std::nullopt);
            return Attempt::ready;
        }

        // The helper thread: resolves the name (the resolver cannot be
        // interrupted, so cancel() does not wait for it) and tries again
        // after a while as long as the path is missing.
        void keepTrying() {
            for (;;) {
                addrinfo* list = nullptr;
                int rc = EAI_NONAME;
                int resolveErrno = 0;
                if (usableHost()) {
                    const addrinfo h = hints(false);
                    rc = ::getaddrinfo(host.c_str(), std::to_string(port).c_str(), &h, &list);
                    resolveErrno = errno;
                }
                std::unique_lock fdLock(socketMutex);
                std::unique_lock lock(mutex);
                if (cancelled) {
                    if (rc == 0 && list) ::freeaddrinfo(list);
                    return;
                }
                Attempt outcome;
                if (rc != 0) {
                    if (rc == EAI_AGAIN || (rc == EAI_SYSTEM && isPathError(resolveErrno))) {
                        postStateLocked(State::waiting, SocketError::resolver(rc));
                        outcome = Attempt::retry;
                    } else {
                        postStateLocked(State::failed, rc == EAI_SYSTEM ? SocketError::posix(resolveErrno)
                                                                          : SocketError::resolver(rc));
                        outcome = Attempt::giveUp;
                    }
                } else {
                    outcome = connectLocked(list);
                    ::freeaddrinfo(list);
                }
                if (outcome != Attempt::retry) return;
                fdLock.unlock();
                const auto wait = std::clamp<Duration>(params.waitingRetryInterval, Duration::zero(), 60s);
                retryWake.wait_for(lock, wait, [this] { return cancelled; });
                if (cancelled) return;
            }
        }

        // ---- receiving --------------------------------------------------------

        // Lets the poller report the next datagram. Needs socketMutex held.
        void armLocked() const { SocketPoller::instance().arm(socketFd, pollId); }

        // On the poller thread. The read runs right here when the queue is
        // free: handing it to a pool thread would cost that thread a
        // wake-up per datagram.
        void socketReadable() {
            QueuePtr q;
            {
                std::lock_guard lock(mutex);
                if (cancelled) return;
                q = claimReadLocked();
            }
            if (!q) return;
            auto read = [self = shared_from_this()] { self->readSome(); };
            if (!q->tryRunHere(read)) q->async(std::move(read));
        }

        void postReadLocked() {
            if (auto q = claimReadLocked()) q->async([self = shared_from_this()] { self->readSome(); });
        }

        // The queue to read on, with the read marked as under way; null
        // when a read is under way already or nobody waits for a datagram.
        QueuePtr claimReadLocked() {
            if (readPosted || !pendingReceive) return nullptr;
            auto q = queue.lock();
            if (q) readPosted = true;
            return q;
        }
        void receiveMessage(ReceiveCompletion completion) {
            std::shared_lock fdLock(socketMutex);
            std::lock_guard lock(mutex);
            if (cancelled) return;
            pendingReceive = std::move(completion);
            // A reading task under way serves it when its current completion returns.
            if (readPosted || socketFd < 0) return;
            pollfd p{socketFd, POLLIN, 0};
            if (::poll(&p, 1, 0) > 0) {
                postReadLocked();
            } else {
                armLocked();
            }
        }

        void readSome() {
            for (int handed = 0;; ++handed) {
                ssize_t n = -1;
                int err = 0;
                ReceiveCompletion completion;
                {
                    std::shared_lock fdLock(socketMutex);
                    std::lock_guard lock(mutex);
                    if (cancelled || socketFd < 0 || !pendingReceive) {
                        readPosted = false;
                        return;
                    }
                    if (handed == kReadBatch) {
                        // Queue the rest behind whatever else is waiting.
                        readPosted = false;
                        postReadLocked();
                        return;
                    }
                    do {
                        n = ::recv(socketFd, buffer.data(), buffer.size(), MSG_DONTWAIT);
                    } while (n < 0 && errno == EINTR);
                    err = n < 0 ? errno : 0;
                    if (n < 0 && (err == EAGAIN || err == EWOULDBLOCK)) {
                        readPosted = false;
                        armLocked();
                        return;
                    }
                    completion = std::move(pendingReceive);
                    pendingReceive = nullptr;
                }
                // readPosted stays set: a receive asked for inside the
                // completion is served by the next round of this loop.
                if (n >= 0) {
                    completion(std::span<const uint8_t>(buffer.data(), static_cast<size_t>(n)), std::nullopt);
                } else {
                    completion(std::nullopt, SocketError::posix(err));
                }
            }
        }

        // ---- sending ----------------------------------------------------------

        std::optional<SocketError> sendNow(std::span<const uint8_t> datagram) {
            std::shared_lock fdLock(socketMutex);
            if (socketFd < 0) return SocketError::posix(ENOTCONN);
            ssize_t n;
            int attempts = 0;
            do {
                n = ::send(socketFd, datagram.data(), datagram.size(), MSG_DONTWAIT | MSG_NOSIGNAL);
                // A connected socket reports an ICMP error of an earlier
                // datagram on the next call and drops the datagram of that
                // call: send it again, once.
            } while (n < 0 && (errno == EINTR || (errno == ECONNREFUSED && attempts++ == 0)));
            if (n < 0) return SocketError::posix(errno);
            return std::nullopt;
        }

        // ---- cancelling ---------------------------------------------------------

        void cancel() {
            ReceiveCompletion dropped;
            std::unique_lock fdLock(socketMutex);
            std::lock_guard lock(mutex);
            if (cancelled) return;
            cancelled = true;
            dropped = std::move(pendingReceive);
            pendingReceive = nullptr;
            if (started && state != State::failed) {
                // Delivered although further events are suppressed.
                state = State::cancelled;
                pendingStates.emplace_back(State::cancelled, std::nullopt);
                auto q = queue.lock();
                if (!deliveringStates && q) {
                    deliveringStates = true;
                    q->async([self = shared_from_this()] { self->drainStates(); });
                }
            }
            // A helper thread waiting to try again leaves; one inside the
            // name resolver leaves once that returns, touching only the Core.
            retryWake.notify_all();
            if (socketFd >= 0) {
                SocketPoller::instance().remove(socketFd, pollId);
                ::close(socketFd);
                socketFd = -1;
                pollId = 0;
            }
        }
    };

    std::shared_ptr<Core> core_;
};

}  // namespace

std::shared_ptr<DatagramConnection> makeUdpConnection(std::string host, uint16_t port, DatagramParameters params) {
    return std::make_shared<UdpSocketConnection>(std::move(host), port, params);
}

}  // namespace ptt
