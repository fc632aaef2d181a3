/*
 * The peer is a UDP server on the loopback address, driven by one worker thread that sleeps in
 * poll on its socket and on an eventfd. Each datagram read goes through handleIncoming, which
 * records it and may answer or relay it through enqueueLocked, the same path that scripted sends
 * from a test's thread take. That path applies the impairment and then either sends at once or
 * leaves the datagram in queue_ or held_ for the worker to flush when due. One mutex guards this
 * state; methods ending in Locked expect it to be held, and the others take it themselves, so they
 * must not be called with it held.
 */
#include "KZV21TestPeer.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/ip.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <stdexcept>
#include <system_error>

namespace ptt::test {

namespace {

// Endpoint keeps host byte order while the socket calls want network order. The conversion happens
// here and in fromSockaddr, so the rest of the code can compare and print plain numbers.
sockaddr_in toSockaddr(const Endpoint& e) {
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_addr.s_addr = htonl(e.address);
    sa.sin_port = htons(e.port);
    return sa;
}

Endpoint fromSockaddr(const sockaddr_in& sa) { return {ntohl(sa.sin_addr.s_addr), ntohs(sa.sin_port)}; }

// Reads errno when called, so nothing that may change errno can run between the failed call and
// this one.
[[noreturn]] void fail(const char* what) { throw std::system_error(errno, std::generic_category(), what); }

// A UDP socket bound to 127.0.0.1 (never a wider address) on the given port.
int bindLoopback(uint16_t port, uint16_t& boundPort) {
    const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0) fail("socket");
    const int one = 1;
    ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    ::setsockopt(fd, IPPROTO_IP, IP_RECVTOS, &one, sizeof one);
    // Port 0 lets the kernel choose a free port, which is why the bound port is read back with
    // getsockname below instead of being copied from the argument.
    sockaddr_in sa = toSockaddr({0x7F000001, port});
    if (::bind(fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa) != 0) {
        // close may overwrite errno, so the reason for the failed bind is kept and put back before
        // fail reads it.
        const int err = errno;
        ::close(fd);
        errno = err;
        fail("bind 127.0.0.1");
    }
    socklen_t len = sizeof sa;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&sa), &len);
    boundPort = ntohs(sa.sin_port);
    return fd;
}

// Uses the error-code overloads, so a failure to open or advance ends the loop instead of
// throwing. The iterator skips the "." and ".." entries by itself.
size_t countEntries(const char* dir) {
    size_t n = 0;
    std::error_code ec;
    for (auto it = std::filesystem::directory_iterator(dir, ec); !ec && it != std::filesystem::directory_iterator();
         it.increment(ec)) {
        ++n;
    }
    return n;
}

}  // namespace

std::string Endpoint::toString() const {
    in_addr a{htonl(address)};
    char buf[INET_ADDRSTRLEN] = {};
    ::inet_ntop(AF_INET, &a, buf, sizeof buf);
    return std::string(buf) + ":" + std::to_string(port);
}

size_t countOpenFileDescriptors() {
    // The directory stream itself holds one descriptor while it is read.
    return countEntries("/proc/self/fd") - 1;
}

size_t countThreads() { return countEntries("/proc/self/task"); }

// ---- LoopbackSocket --------------------------------------------------------

LoopbackSocket::LoopbackSocket() { fd_ = bindLoopback(0, port_); }

LoopbackSocket::~LoopbackSocket() {
    if (fd_ >= 0) ::close(fd_);
}

// True only when the kernel took the whole datagram; with UDP that says nothing about delivery.
bool LoopbackSocket::sendTo(const Endpoint& to, std::span<const uint8_t> bytes) {
    const sockaddr_in sa = toSockaddr(to);
    return ::sendto(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL, reinterpret_cast<const sockaddr*>(&sa), sizeof sa) ==
           static_cast<ssize_t>(bytes.size());
}

std::optional<std::vector<uint8_t>> LoopbackSocket::receive(std::chrono::milliseconds timeout, Endpoint* from) {
    // The deadline is fixed once, so going round the loop after a failed read does not start the
    // full time-out again.
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        pollfd p{fd_, POLLIN, 0};
        // The remaining time is clamped at 0 because a negative poll time-out would mean waiting
        // for ever. A time-out of 0 still picks up a datagram that is already there.
        if (::poll(&p, 1, static_cast<int>(std::max<int64_t>(0, left.count()))) <= 0) return std::nullopt;
        // Larger than the biggest possible UDP payload, so nothing is cut off.
        std::vector<uint8_t> buf(65536);
        sockaddr_in sa{};
        socklen_t len = sizeof sa;
        const ssize_t n = ::recvfrom(fd_, buf.data(), buf.size(), MSG_DONTWAIT, reinterpret_cast<sockaddr*>(&sa), &len);
        // A length of 0 is a real, empty datagram and comes back as an empty vector, distinct from
        // nullopt.
        if (n >= 0) {
            buf.resize(static_cast<size_t>(n));
            if (from) *from = fromSockaddr(sa);
            return buf;
        }
        // An ICMP report of an earlier send: not a datagram, keep waiting.
        if (std::chrono::steady_clock::now() >= deadline) return std::nullopt;
    }
}

// ---- KZV21TestPeer -----------------------------------------------------------

KZV21TestPeer::KZV21TestPeer() : KZV21TestPeer(Options{}) {}

// The port is read from options_, not from the moved-from parameter. This relies on options_ being
// declared before port_, since members are initialised in declaration order.
KZV21TestPeer::KZV21TestPeer(Options options) : options_(std::move(options)), port_(options_.port) { start(); }

KZV21TestPeer::~KZV21TestPeer() { stop(); }

uint16_t KZV21TestPeer::port() const {
    std::lock_guard lock(mutex_);
    return port_;
}

bool KZV21TestPeer::isRunning() const {
    std::lock_guard lock(mutex_);
    return running_;
}

// Does nothing when already running. Throws if the socket or the eventfd cannot be made, and
// running_ then stays false, so a later stop() returns at once.
void KZV21TestPeer::start() {
    std::lock_guard lock(mutex_);
    if (running_) return;
    uint16_t bound = 0;
    fd_ = bindLoopback(port_, bound);
    // Storing the bound port is what makes a restart reuse it: a first start with 0 that received
    // 40000 makes the next start ask for 40000.
    port_ = bound;
    wakeFd_ = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (wakeFd_ < 0) {
        ::close(fd_);
        fd_ = -1;
        fail("eventfd");
    }
    running_ = true;
    // The worker gets its own copies of the descriptors, so it can poll and read without the
    // mutex. Its first lock waits until start() has released the mutex.
    thread_ = std::thread([this, fd = fd_, wakeFd = wakeFd_] { run(fd, wakeFd); });
}

// Marks the peer as stopped, wakes the worker, joins it and only then closes the descriptors, so
// the worker cannot poll a closed or reused number. Groups, mutes, impairment, records and totals
// are left alone. Datagrams still queued or held are discarded.
void KZV21TestPeer::stop() {
    std::thread worker;
    {
        std::lock_guard lock(mutex_);
        if (!running_) return;
        running_ = false;
        worker = std::move(thread_);
    }
    wake();
    // Joined without the mutex, because the worker needs it to see running_ and to finish its
    // current pass; holding it here would deadlock.
    worker.join();
    std::lock_guard lock(mutex_);
    ::close(fd_);
    ::close(wakeFd_);
    fd_ = -1;
    wakeFd_ = -1;
    queue_.clear();
    held_.clear();
    clients_.clear();
    stationOf_.clear();
}

void KZV21TestPeer::wake() const {
    std::lock_guard lock(mutex_);
    wakeLocked();
}

// Makes the eventfd readable, which ends the worker's poll. The signal stays until it is read, so
// a wake sent just before the worker enters poll is not lost, and several wakes merge into one.
void KZV21TestPeer::wakeLocked() const {
    if (wakeFd_ < 0) return;
    const uint64_t one = 1;
    [[maybe_unused]] auto n = ::write(wakeFd_, &one, sizeof one);
}

void KZV21TestPeer::run(int fd, int wakeFd) {
    std::vector<uint8_t> buf(65536);
    alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int)) * 2];
    for (;;) {
        // Without anything queued or held, the worker waits with no time-out until a datagram or a
        // wake arrives.
        int timeoutMs = -1;
        {
            std::lock_guard lock(mutex_);
            if (!running_) return;
            if (auto due = nextDueLocked()) {
                // Rounded up, so that 0.4 ms left becomes a wait of 1 ms. Rounding down would give
                // 0 and make the loop spin until the due time.
                const auto left = std::chrono::ceil<std::chrono::milliseconds>(*due - std::chrono::steady_clock::now());
                timeoutMs = static_cast<int>(std::max<int64_t>(0, left.count()));
            }
        }
        pollfd fds[2] = {{fd, POLLIN, 0}, {wakeFd, POLLIN, 0}};
        ::poll(fds, 2, timeoutMs);
        // Reading resets the eventfd counter to 0; otherwise every later poll would return
        // immediately.
        if (fds[1].revents) {
            uint64_t v;
            [[maybe_unused]] auto n = ::read(wakeFd, &v, sizeof v);
        }
        if (fds[0].revents) {
            // Reads until the socket is empty, so a burst is handled in one pass before the queue
            // is flushed.
            for (;;) {
                sockaddr_in sa{};
                iovec iov{buf.data(), buf.size()};
                msghdr msg{};
                msg.msg_name = &sa;
                msg.msg_namelen = sizeof sa;
                msg.msg_iov = &iov;
                msg.msg_iovlen = 1;
                msg.msg_control = control;
                // recvmsg overwrites the name and control lengths with what it used, so the header
                // is built afresh for each datagram.
                msg.msg_controllen = sizeof control;
                const ssize_t n = ::recvmsg(fd, &msg, MSG_DONTWAIT);
                if (n < 0) {
                    if (errno == EINTR) continue;
                    // EAGAIN, or an ICMP report of an earlier send to a client
                    // that has gone: nothing more to read now.
                    if (errno == EAGAIN || errno == EWOULDBLOCK) break;
                    continue;
                }
                // Stays -1 when no TOS control message came with the datagram. 0 would be a real
                // value.
                int tos = -1;
                for (cmsghdr* c = CMSG_FIRSTHDR(&msg); c != nullptr; c = CMSG_NXTHDR(&msg, c)) {
                    if (c->cmsg_level == IPPROTO_IP && c->cmsg_type == IP_TOS) {
                        tos = *reinterpret_cast<const uint8_t*>(CMSG_DATA(c));
                    }
                }
                handleIncoming(std::vector<uint8_t>(buf.begin(), buf.begin() + n), fromSockaddr(sa), tos);
            }
        }
        // Runs on each pass whatever ended the poll, so due datagrams also leave when traffic
        // rather than the time-out woke the worker.
        std::lock_guard lock(mutex_);
        flushDueLocked(std::chrono::steady_clock::now());
    }
}

// Holds the mutex to the end. A test woken by changed_ can therefore look at the records only
// after any answer or relay for this datagram has been handed to enqueueLocked.
void KZV21TestPeer::handleIncoming(std::vector<uint8_t> bytes, const Endpoint& from, int tos) {
    std::lock_guard lock(mutex_);
    // The draw lies in [0, 1), so a rate of 1 drops everything. A rate of 0 draws no number at
    // all. A dropped datagram does not register its sender either.
    if (inboundDropRate_ > 0 && std::uniform_real_distribution<double>(0, 1)(inRng_) < inboundDropRate_) {
        ++inboundDropped_;
        return;
    }
    Received r;
    // Decoded before the bytes are moved into the record on the next line.
    r.datagram = kzv21::Datagram::decode(bytes);
    r.bytes = std::move(bytes);
    r.from = from;
    r.at = std::chrono::steady_clock::now();
    r.trafficClass = tos;
    ++receivedTotal_;
    if (options_.keepRecords) received_.push_back(r);
    changed_.notify_all();

    if (!r.isValid()) return;
    const auto& d = *r.datagram;
    const std::string key = d.stationKey();
    // A linear search in a vector keeps the clients in order of first contact.
    if (std::find(clients_.begin(), clients_.end(), from) == clients_.end()) clients_.push_back(from);
    // Overwritten by each valid datagram, so an endpoint that changes its callsign or SSID takes
    // on the group and mutes of its new key.
    stationOf_[from] = key;

    if (d.type == kzv21::kHeartbeat && options_.answerHeartbeats) {
        enqueueLocked(from, kzv21::heartbeat(options_.callSign, options_.ssid).encode());
        return;
    }
    const bool relayed = d.type == kzv21::kVoice || d.type == kzv21::kOpus || d.type == kzv21::kServerVoice ||
                         d.type == kzv21::kText;
    if (!relayed || !options_.relay) return;
    const auto groupOf = [&](const std::string& station) {
        // find rather than operator[], so that asking for a station without a group does not add
        // an entry.
        auto it = groups_.find(station);
        return it == groups_.end() ? 0 : it->second;
    };
    const bool voice = d.type != kzv21::kText;
    if (voice && transmitMuted_.contains(key)) return;
    const int group = groupOf(key);
    for (const auto& client : clients_) {
        if (client == from) continue;
        auto st = stationOf_.find(client);
        if (st == stationOf_.end() || groupOf(st->second) != group) continue;
        if (voice && receiveMuted_.contains(st->second)) continue;
        enqueueLocked(client, r.bytes);
    }
}

// The random draws come in a fixed order: drop, duplicate, jitter, then reorder. A rate of 0 uses
// up no number, so a seed repeats its results only with the same settings and the same sequence of
// sends.
void KZV21TestPeer::enqueueLocked(const Endpoint& to, std::vector<uint8_t> bytes) {
    auto chance = [this](double rate) {
        return rate > 0 && std::uniform_real_distribution<double>(0, 1)(outRng_) < rate;
    };
    if (chance(impairment_.dropRate)) return;
    const int copies = chance(impairment_.duplicateRate) ? 2 : 1;
    const auto now = std::chrono::steady_clock::now();
    auto due = now + impairment_.delay;
    if (impairment_.jitter.count() > 0) {
        // Counted in microseconds for finer steps: a draw of 0.25 with 20 ms of jitter adds 5000
        // µs. Both copies of a duplicate share the result.
        due += std::chrono::microseconds(static_cast<int64_t>(
            std::uniform_real_distribution<double>(0, 1)(outRng_) * 1000.0 * static_cast<double>(impairment_.jitter.count())));
    }
    for (int i = 0; i < copies; ++i) {
        // At most one datagram is held for each endpoint. While one is held, the next goes ahead
        // of it and releases it, so at a reorder rate of 1 the input 1, 2, 3, 4 leaves as 2, 1, 4,
        // 3.
        if (!held_.count(to) && chance(impairment_.reorderRate)) {
            held_[to] = Held{to, bytes, now};
            continue;
        }
        scheduleLocked(to, bytes, due);
        if (auto it = held_.find(to); it != held_.end()) {
            // Given the same due time as its successor but scheduled after it, so it follows
            // directly behind.
            scheduleLocked(to, std::move(it->second.bytes), due);
            held_.erase(it);
        }
    }
    // The worker may be asleep with a time-out worked out before this datagram existed; waking it
    // makes it compute a new one.
    if (!queue_.empty() || !held_.empty()) wakeLocked();
}

void KZV21TestPeer::scheduleLocked(const Endpoint& to, std::vector<uint8_t> bytes, SteadyTime due) {
    // Nothing ahead of it and nothing to wait for: out at once, on this thread.
    if (queue_.empty() && due <= std::chrono::steady_clock::now()) {
        transmitLocked(to, bytes);
        return;
    }
    // The order number breaks ties between equal due times, so they leave in the order they were
    // scheduled.
    queue_.push_back(Outgoing{due, nextOrder_++, to, std::move(bytes)});
}

// MSG_DONTWAIT matters because the mutex is held here: a blocking send would stall the worker and
// each caller.
void KZV21TestPeer::transmitLocked(const Endpoint& to, const std::vector<uint8_t>& bytes) {
    if (fd_ < 0) return;
    const sockaddr_in sa = toSockaddr(to);
    ::sendto(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL | MSG_DONTWAIT, reinterpret_cast<const sockaddr*>(&sa),
             sizeof sa);
    ++sentTotal_;
    if (options_.keepRecords) sent_.push_back(Sent{bytes, to, std::chrono::steady_clock::now()});
}

// Scans everything because queue_ is sorted only during a flush. The hold limit is read afresh, so
// a changed setting also applies to datagrams already held.
std::optional<SteadyTime> KZV21TestPeer::nextDueLocked() const {
    std::optional<SteadyTime> next;
    for (const auto& o : queue_) {
        if (!next || o.due < *next) next = o.due;
    }
    for (const auto& [to, h] : held_) {
        const auto due = h.since + impairment_.reorderHoldLimit;
        if (!next || due < *next) next = due;
    }
    return next;
}

void KZV21TestPeer::flushDueLocked(SteadyTime now) {
    for (auto it = held_.begin(); it != held_.end();) {
        if (it->second.since + impairment_.reorderHoldLimit <= now) {
            // An expired held datagram is queued as due now, so the sending loop below takes it in
            // this same pass.
            queue_.push_back(Outgoing{now, nextOrder_++, it->first, std::move(it->second.bytes)});
            it = held_.erase(it);
        } else {
            ++it;
        }
    }
    std::stable_sort(queue_.begin(), queue_.end(), [](const Outgoing& a, const Outgoing& b) {
        return a.due != b.due ? a.due < b.due : a.order < b.order;
    });
    size_t sentCount = 0;
    // After sorting, the due datagrams form a prefix. With due times 10, 12 and 20 and now at 12,
    // two are sent and then erased together.
    for (; sentCount < queue_.size() && queue_[sentCount].due <= now; ++sentCount) {
        transmitLocked(queue_[sentCount].to, queue_[sentCount].bytes);
    }
    queue_.erase(queue_.begin(), queue_.begin() + static_cast<std::ptrdiff_t>(sentCount));
}

// ---- records and settings ------------------------------------------------------

std::vector<KZV21TestPeer::Received> KZV21TestPeer::received() const {
    std::lock_guard lock(mutex_);
    return received_;
}

std::vector<KZV21TestPeer::Received> KZV21TestPeer::receivedOfType(uint8_t type) const {
    std::lock_guard lock(mutex_);
    std::vector<Received> out;
    for (const auto& r : received_) {
        if (r.isValid() && r.datagram->type == type) out.push_back(r);
    }
    return out;
}

// Counts the kept records, so it returns to 0 after clearReceived and stays 0 when keepRecords is
// off; receivedTotal does neither.
size_t KZV21TestPeer::receivedCount() const {
    std::lock_guard lock(mutex_);
    return received_.size();
}

uint64_t KZV21TestPeer::receivedTotal() const {
    std::lock_guard lock(mutex_);
    return receivedTotal_;
}

uint64_t KZV21TestPeer::sentTotal() const {
    std::lock_guard lock(mutex_);
    return sentTotal_;
}

void KZV21TestPeer::clearReceived() {
    std::lock_guard lock(mutex_);
    received_.clear();
}

// The predicate runs with the mutex held, so it must not call the peer's locking methods. It is
// checked at once, after each notification and a last time at the time-out, whose result is
// returned.
bool KZV21TestPeer::waitUntil(const std::function<bool(const std::vector<Received>&)>& done,
                              std::chrono::milliseconds timeout) const {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, timeout, [&] { return done(received_); });
}

bool KZV21TestPeer::waitForCount(size_t count, std::chrono::milliseconds timeout) const {
    return waitUntil([count](const std::vector<Received>& r) { return r.size() >= count; }, timeout);
}

uint64_t KZV21TestPeer::inboundDropped() const {
    std::lock_guard lock(mutex_);
    return inboundDropped_;
}

std::vector<Endpoint> KZV21TestPeer::clients() const {
    std::lock_guard lock(mutex_);
    return clients_;
}

// If several endpoints use the same key, the one with the lowest address and then port is
// returned, because the map is ordered by endpoint.
std::optional<Endpoint> KZV21TestPeer::clientOf(const std::string& stationKey) const {
    std::lock_guard lock(mutex_);
    for (const auto& [endpoint, key] : stationOf_) {
        if (key == stationKey) return endpoint;
    }
    return std::nullopt;
}

// The station need not have been heard yet, so a test can set groups before its clients connect.
void KZV21TestPeer::setGroup(const std::string& stationKey, int group) {
    std::lock_guard lock(mutex_);
    groups_[stationKey] = group;
}

void KZV21TestPeer::setMuted(const std::string& stationKey, bool receiving, bool transmitting) {
    std::lock_guard lock(mutex_);
    if (receiving) {
        receiveMuted_.insert(stationKey);
    } else {
        receiveMuted_.erase(stationKey);
    }
    if (transmitting) {
        transmitMuted_.insert(stationKey);
    } else {
        transmitMuted_.erase(stationKey);
    }
}

// Takes the same impaired path as answers and relays. The receiver need not be a known client.
void KZV21TestPeer::sendTo(const Endpoint& to, std::span<const uint8_t> bytes) {
    std::lock_guard lock(mutex_);
    enqueueLocked(to, std::vector<uint8_t>(bytes.begin(), bytes.end()));
}

void KZV21TestPeer::sendToAll(std::span<const uint8_t> bytes) {
    std::lock_guard lock(mutex_);
    for (const auto& client : clients_) enqueueLocked(client, std::vector<uint8_t>(bytes.begin(), bytes.end()));
}

std::vector<KZV21TestPeer::Sent> KZV21TestPeer::sent() const {
    std::lock_guard lock(mutex_);
    return sent_;
}

// Replaces all the settings, so fields left out return to their defaults. Datagrams already queued
// keep their due times.
void KZV21TestPeer::setImpairment(const Impairment& impairment, uint32_t seed) {
    std::lock_guard lock(mutex_);
    impairment_ = impairment;
    outRng_.seed(seed);
}

// Uses a generator of its own, so inbound drops do not shift the choices made for outgoing
// datagrams.
void KZV21TestPeer::setInboundDropRate(double rate, uint32_t seed) {
    std::lock_guard lock(mutex_);
    inboundDropRate_ = rate;
    inRng_.seed(seed);
}

}  // namespace ptt::test
