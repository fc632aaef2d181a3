// Voice-link transport on loopback: datagrams per second through the UDP
// client and the test voice server, the client's CPU cost per received
// datagram, and the jitter buffer's cost per packet.

#include <benchmark/benchmark.h>

#include <time.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <future>
#include <mutex>
#include <thread>

#include "PTTInfra/Network/JitterBuffer.h"
#include "PTTInfra/Network/UDPClient.h"
#include "PTTInfra/Runtime/Runtime.h"
#include "PTTInfra/Runtime/SimulatedRuntime.h"
#include "support/KZV21TestPeer.h"

using namespace ptt;
using namespace std::chrono_literals;
namespace kzv21 = ptt::test::kzv21;

namespace {

double cpuSeconds(clockid_t clock) {
    timespec ts{};
    clock_gettime(clock, &ts);
    return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) * 1e-9;
}

bool connectNow(UDPClient& client, uint16_t port) {
    auto promise = std::make_shared<std::promise<bool>>();
    auto future = promise->get_future();
    client.connect("127.0.0.1", port, [promise](const std::optional<NetworkError>& r) { promise->set_value(!r); });
    return future.wait_for(5s) == std::future_status::ready && future.get();
}

// Counts deliveries and lets the sender wait for the receiver to catch up,
// so a fast sender never overflows the socket buffers (UDP would drop).
struct Counter {
    std::atomic<uint64_t> count{0};
    std::mutex mutex;
    std::condition_variable cv;

    void add() {
        if (count.fetch_add(1, std::memory_order_relaxed) % 16 == 15) {
            std::lock_guard lock(mutex);
            cv.notify_all();
        }
    }
    bool waitFor(uint64_t n) {
        std::unique_lock lock(mutex);
        return cv.wait_for(lock, 5s, [&] { return count.load() >= n; });
    }
};

constexpr uint64_t kWindow = 64;

// Client A sends G.711 voice datagrams; the peer relays them to client B in
// the same group. One item is one datagram through client, server, client.
void BM_RelayThroughPeer(benchmark::State& state) {
    test::KZV21TestPeer::Options options;
    options.keepRecords = false;
    test::KZV21TestPeer peer(options);
    auto a = UDPClient::create(Runtime::system());
    auto b = UDPClient::create(Runtime::system());
    Counter atB;
    b->setOnReceive([&](std::span<const uint8_t>) { atB.add(); });
    if (!connectNow(*a, peer.port()) || !connectNow(*b, peer.port())) {
        state.SkipWithError("connect failed");
        return;
    }
    a->sendAsync(kzv21::heartbeat("BG7AAA", 1).encode());
    b->sendAsync(kzv21::heartbeat("BG7BBB", 1).encode());
    atB.waitFor(1);
    const auto voice = kzv21::voice("BG7AAA", 1, 0, std::vector<uint8_t>(160, 0xD5)).encode();
    uint64_t sent = atB.count.load();
    const uint64_t start = sent;
    for (auto _ : state) {
        a->sendAsync(voice);
        ++sent;
        if (sent - atB.count.load(std::memory_order_relaxed) >= kWindow) atB.waitFor(sent - kWindow / 2);
    }
    atB.waitFor(sent);
    state.SetItemsProcessed(static_cast<int64_t>(atB.count.load() - start));
    state.counters["lost"] = static_cast<double>(sent - atB.count.load());
}
BENCHMARK(BM_RelayThroughPeer)->UseRealTime()->MinTime(2.0);

// The peer sends straight to one client; the client's CPU per received
// datagram is the process's CPU time minus the sending thread's (the peer's
// own thread only waits) divided by the datagrams delivered.
void BM_ClientReceive(benchmark::State& state) {
    test::LoopbackSocket sender;
    auto client = UDPClient::create(Runtime::system());
    Counter got;
    client->setOnReceive([&](std::span<const uint8_t>) { got.add(); });
    if (!connectNow(*client, sender.endpoint().port)) {
        state.SkipWithError("connect failed");
        return;
    }
    // Learn the client's address from one datagram it sends.
    client->sendAsync(kzv21::heartbeat("BG7AAA", 1).encode());
    test::Endpoint clientAt;
    if (!sender.receive(2s, &clientAt)) {
        state.SkipWithError("no datagram from the client");
        return;
    }
    const auto voice = kzv21::voice("SERVER", 1, 0, std::vector<uint8_t>(160, 0xD5)).encode();
    uint64_t sent = 0;
    const double process0 = cpuSeconds(CLOCK_PROCESS_CPUTIME_ID);
    const double self0 = cpuSeconds(CLOCK_THREAD_CPUTIME_ID);
    for (auto _ : state) {
        sender.sendTo(clientAt, voice);
        ++sent;
        if (sent - got.count.load(std::memory_order_relaxed) >= kWindow) got.waitFor(sent - kWindow / 2);
    }
    got.waitFor(sent);
    const double clientCpu =
        (cpuSeconds(CLOCK_PROCESS_CPUTIME_ID) - process0) - (cpuSeconds(CLOCK_THREAD_CPUTIME_ID) - self0);
    const auto delivered = got.count.load();
    state.SetItemsProcessed(static_cast<int64_t>(delivered));
    state.counters["client_cpu_ns_per_datagram"] = delivered ? clientCpu * 1e9 / static_cast<double>(delivered) : 0;
    state.counters["lost"] = static_cast<double>(sent - delivered);
}
BENCHMARK(BM_ClientReceive)->UseRealTime()->MinTime(2.0);

// Fire-and-forget sends to the peer: the caller's cost per datagram.
void BM_ClientSendAsync(benchmark::State& state) {
    test::KZV21TestPeer::Options options;
    options.keepRecords = false;
    options.answerHeartbeats = false;
    test::KZV21TestPeer peer(options);
    auto client = UDPClient::create(Runtime::system());
    if (!connectNow(*client, peer.port())) {
        state.SkipWithError("connect failed");
        return;
    }
    const auto voice = kzv21::voice("BG7AAA", 1, 0, std::vector<uint8_t>(160, 0xD5)).encode();
    uint64_t sent = 0;
    for (auto _ : state) {
        client->sendAsync(voice);
        if (++sent % kWindow == 0) {
            // Let the server drain its socket now and then.
            while (peer.receivedTotal() + kWindow < sent) std::this_thread::yield();
        }
    }
    state.SetItemsProcessed(static_cast<int64_t>(sent));
}
BENCHMARK(BM_ClientSendAsync);

// One push and one release of a 160-byte G.711 packet, steady state.
void BM_JitterBufferPush(benchmark::State& state) {
    SimulatedRuntime rt;
    JitterBuffer buffer({20, 60, 120, 20, 10, 3, 30}, rt.clock());
    uint64_t released = 0;
    buffer.setOnPacketReady([&](const JitterBuffer::Packet& p) { released += p.payload.size(); });
    const std::vector<uint8_t> payload(160, 0xD5);
    uint16_t seq = 0;
    for (auto _ : state) buffer.push(seq++, payload, AudioCodec::g711);
    benchmark::DoNotOptimize(released);
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_JitterBufferPush);

}  // namespace
