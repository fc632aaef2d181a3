#include "DatagramConnection.h"

#include <netdb.h>
#include <netinet/in.h>
#include <netinet/ip.h>
#include <poll.h>
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <deque>
#include <mutex>
#include <shared_mutex>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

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
    // Everything the connection's thread and queue tasks share; it outlives
    // the connection object while either still holds it.
    struct Core : std::enable_shared_from_this<Core> {
        // Datagrams handed over by one queue task before it makes room for
        // other work.
        static constexpr int kReadBatch = 32;

        Core(std::string h, uint16_t p, DatagramParameters pr) : host(std::move(h)), port(p), params(pr) {}

        ~Core() {
            if (socketFd >= 0) ::close(socketFd);
            if (epollFd >= 0) ::close(epollFd);
            if (wakeFd >= 0) ::close(wakeFd);
        }

        const std::string host;
        const uint16_t port;
        const DatagramParameters params;

        // Guards everything below except the descriptors and the buffer.
        std::mutex mutex;
        // Held weakly: queued work holds the Core, and the Core must not keep
        // its owner's queue (and its threads) alive after the owner is gone.
        std::weak_ptr<DispatchQueue> queue;
        StateHandler stateHandler;
        State state = State::setup;
        bool started = false;
        bool cancelled = false;
        bool resolving = false;
        std::thread thread;
        std::deque<std::pair<State, std::optional<SocketError>>> pendingStates;
        bool deliveringStates = false;
        ReceiveCompletion pendingReceive;
        // A queue task is reading (or about to): it serves pendingReceive.
        bool readPosted = false;

        // The thread waits on epollFd for wakeFd (cancel, retry) and, while a
        // receive is outstanding, for the socket (one-shot, re-armed from
        // whichever thread asks for the next datagram). Both are closed only
        // after the thread has ended.
        int epollFd = -1;
        int wakeFd = -1;
        // Shared for sends and reads, exclusive for closing, so a descriptor
        // number is never used after it was closed (and perhaps reused).
        std::shared_mutex socketMutex;
        int socketFd = -1;
        // Only the one reading task touches it.
        std::vector<uint8_t> buffer = std::vector<uint8_t>(kReceiveBufferSize);

        void start(QueuePtr q) {
            std::lock_guard lock(mutex);
            if (started || cancelled) return;
            started = true;
            queue = q;
            epollFd = ::epoll_create1(EPOLL_CLOEXEC);
            wakeFd = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
            epoll_event ev{};
            ev.events = EPOLLIN;
            ev.data.fd = wakeFd;
            if (epollFd < 0 || wakeFd < 0 || ::epoll_ctl(epollFd, EPOLL_CTL_ADD, wakeFd, &ev) != 0) {
                postStateLocked(State::failed, SocketError::posix(errno));
                return;
            }
            try {
                thread = std::thread([core = shared_from_this()] { Core::run(core); });
            } catch (const std::system_error& e) {
                // Out of threads: a failure of this connection, not of the process.
                postStateLocked(State::failed, SocketError::posix(e.code().value()));
            }
        }

        void wakeLocked() const noexcept {
            if (wakeFd < 0) return;
            const uint64_t one = 1;
            [[maybe_unused]] auto n = ::write(wakeFd, &one, sizeof one);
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

        // ---- the connection's thread -----------------------------------------

        // Waits on the epoll set; returns the socket's readiness and whether
        // the connection was cancelled.
        struct Wakeup {
            bool socketReady = false;
            bool cancelled = false;
        };

        Wakeup waitForEvents(int timeoutMs) {
            epoll_event events[4];
            const int n = ::epoll_wait(epollFd, events, 4, timeoutMs);
            Wakeup w;
            for (int i = 0; i < n; ++i) {
                if (events[i].data.fd == wakeFd) {
                    uint64_t value = 0;
                    [[maybe_unused]] auto r = ::read(wakeFd, &value, sizeof value);
                } else {
                    w.socketReady = true;
                }
            }
            std::lock_guard lock(mutex);
            w.cancelled = cancelled;
            return w;
        }

        enum class Attempt { ready, retry, giveUp, cancelled };

        // Resolves the host and connects a socket; on success fdOut holds it.
        Attempt attempt(int& fdOut) {
            {
                std::lock_guard lock(mutex);
                if (cancelled) return Attempt::cancelled;
            }
            addrinfo hints{};
            hints.ai_family = AF_UNSPEC;
            hints.ai_socktype = SOCK_DGRAM;
            hints.ai_protocol = IPPROTO_UDP;
            hints.ai_flags = AI_NUMERICSERV | AI_NUMERICHOST;
            addrinfo* list = nullptr;
            const std::string service = std::to_string(port);
            const bool usableHost = !host.empty() && host.find('\0') == std::string::npos;
            int rc = EAI_NONAME;
            int resolveErrno = 0;
            // An address literal never blocks; only a name goes to the resolver.
            if (usableHost) rc = ::getaddrinfo(host.c_str(), service.c_str(), &hints, &list);
            if (usableHost && rc == EAI_NONAME) {
                {
                    std::lock_guard lock(mutex);
                    if (cancelled) return Attempt::cancelled;
                    resolving = true;
                }
                hints.ai_flags = AI_NUMERICSERV;
                rc = ::getaddrinfo(host.c_str(), service.c_str(), &hints, &list);
                resolveErrno = errno;
                // cancel() detaches instead of joining while we are in the
                // resolver, so from here on only what the Core owns is touched.
                std::lock_guard lock(mutex);
                resolving = false;
                if (cancelled) {
                    if (rc == 0 && list) ::freeaddrinfo(list);
                    return Attempt::cancelled;
                }
            }
            if (rc != 0) {
                if (rc == EAI_AGAIN || (rc == EAI_SYSTEM && isPathError(resolveErrno))) {
                    postState(State::waiting, SocketError::resolver(rc));
                    return Attempt::retry;
                }
                postState(State::failed, rc == EAI_SYSTEM ? SocketError::posix(resolveErrno) : SocketError::resolver(rc));
                return Attempt::giveUp;
            }

            int lastErr = EADDRNOTAVAIL;
            int fd = -1;
            for (addrinfo* ai = list; ai != nullptr; ai = ai->ai_next) {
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
            ::freeaddrinfo(list);
            if (fd < 0) {
                if (isPathError(lastErr)) {
                    postState(State::waiting, SocketError::posix(lastErr));
                    return Attempt::retry;
                }
                postState(State::failed, SocketError::posix(lastErr));
                return Attempt::giveUp;
            }
            fdOut = fd;
            return Attempt::ready;
        }

        static void run(const std::shared_ptr<Core>& self) {
            self->postState(State::preparing);
            int fd = -1;
            for (;;) {
                const auto outcome = self->attempt(fd);
                if (outcome == Attempt::cancelled || outcome == Attempt::giveUp) return;
                if (outcome == Attempt::ready) break;
                const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(self->params.waitingRetryInterval);
                if (self->waitForEvents(static_cast<int>(std::clamp<int64_t>(ms.count(), 0, 60'000))).cancelled) return;
            }
            {
                std::unique_lock fdLock(self->socketMutex);
                std::lock_guard lock(self->mutex);
                epoll_event ev{};
                ev.events = 0;  // armed when a receive is asked for
                ev.data.fd = fd;
                if (self->cancelled || ::epoll_ctl(self->epollFd, EPOLL_CTL_ADD, fd, &ev) != 0) {
                    const int err = errno;
                    ::close(fd);
                    if (!self->cancelled) self->postStateLocked(State::failed, SocketError::posix(err));
                    return;
                }
                self->socketFd = fd;
                self->postStateLocked(State::ready, std::nullopt);
            }
            // Hand each readiness of the socket to a reading task on the queue.
            for (;;) {
                const auto w = self->waitForEvents(-1);
                if (w.cancelled) return;
                if (w.socketReady) {
                    std::lock_guard lock(self->mutex);
                    self->postReadLocked();
                }
            }
        }

        // ---- receiving --------------------------------------------------------

        // Lets the thread wait for the next datagram. Needs socketMutex held.
        void armLocked() const {
            epoll_event ev{};
            ev.events = EPOLLIN | EPOLLONESHOT;
            ev.data.fd = socketFd;
            ::epoll_ctl(epollFd, EPOLL_CTL_MOD, socketFd, &ev);
        }

        void postReadLocked() {
            if (readPosted || !pendingReceive) return;
            auto q = queue.lock();
            if (!q) return;
            readPosted = true;
            q->async([self = shared_from_this()] { self->readSome(); });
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
            std::thread worker;
            bool detach;
            {
                std::lock_guard lock(mutex);
                if (cancelled) return;
                cancelled = true;
                detach = resolving;
                worker = std::move(thread);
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
                if (!detach) wakeLocked();
            }
            if (worker.joinable()) {
                // A thread inside the name resolver cannot be interrupted; it
                // touches nothing but the Core and leaves once the resolver
                // returns, so it is let go instead of waited for.
                if (detach || worker.get_id() == std::this_thread::get_id()) {
                    worker.detach();
                } else {
                    worker.join();
                }
            }
            std::unique_lock fdLock(socketMutex);
            std::lock_guard lock(mutex);
            if (socketFd >= 0) {
                ::close(socketFd);
                socketFd = -1;
            }
            if (!detach) {
                if (epollFd >= 0) ::close(epollFd);
                if (wakeFd >= 0) ::close(wakeFd);
                epollFd = -1;
                wakeFd = -1;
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
