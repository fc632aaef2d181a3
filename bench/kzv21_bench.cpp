// Datagrams parsed and built per second. A voice link carries 50 datagrams a
// second each way per speaker; these numbers show how much headroom the
// format code leaves, also when several threads parse at once (the parse
// statistics share one lock).

#include <benchmark/benchmark.h>

#include <cstdint>
#include <vector>

#include "PTTInfra/Network/KZV21Protocol.h"

using namespace ptt;
namespace kzv = ptt::KZV21Protocol;

namespace {

// Const and built once, so the threads of BM_ParseVoice can read it together.
const kzv::BuildInfo kInfo{"BG7ABC", 5, std::nullopt};

// Builds an ordinary voice packet, then overwrites header bytes in place, so the length stays what
// buildVoicePacket made and only the header differs from a locally built datagram.
std::vector<uint8_t> serverVoiceDatagram() {
    auto d = kzv::buildVoicePacket(std::vector<uint8_t>(160, 0xD5), 0, {"SRV", 200, std::nullopt});
    d[20] = 9;
    const uint8_t origin[] = {'X', 'Y', 'Z', 0, 0, 0, 7, 192, 168, 1, 2};
    // The 11 bytes land on offsets 32 to 42. std::copy does not grow the vector, so the packet
    // must already hold at least 43 bytes.
    std::copy(std::begin(origin), std::end(origin), d.begin() + 32);
    d[6] = 0x12;
    d[7] = 0xD6;
    d[8] = 0x87;
    return d;
}

// The caller builds the datagram before the loop starts, so only parsing and destroying the result
// are timed. The result is never dereferenced, which lets BM_ParseRejectedShort pass input that
// yields no packet.
void parseLoop(benchmark::State& state, const std::vector<uint8_t>& datagram) {
    for (auto _ : state) {
        auto p = kzv::parse(datagram);
        benchmark::DoNotOptimize(p);
    }
    state.SetItemsProcessed(state.iterations());
    state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(datagram.size()));
}

void BM_ParseVoice(benchmark::State& state) {
    parseLoop(state, kzv::buildVoicePacket(std::vector<uint8_t>(160, 0xD5), 1, kInfo, 31.2303, 121.62));
}
void BM_ParseOpus(benchmark::State& state) {
    parseLoop(state, kzv::buildOpusPacket(std::vector<uint8_t>(80, 0x42), 1, kInfo));
}
void BM_ParseServerVoice(benchmark::State& state) {
    parseLoop(state, serverVoiceDatagram());
}
void BM_ParseHeartbeat(benchmark::State& state) {
    parseLoop(state, kzv::createHeartbeatPacket("BG7ABC", 5));
}
void BM_ParseRejectedShort(benchmark::State& state) {
    parseLoop(state, std::vector<uint8_t>(20, 0));
}

// Dereferences the parse result unchecked, so serverVoiceDatagram must stay a datagram that parse
// accepts.
void BM_ParseAndNameSpeaker(benchmark::State& state) {
    const auto d = serverVoiceDatagram();
    for (auto _ : state) {
        auto name = kzv::parse(d)->displayString();
        benchmark::DoNotOptimize(name);
    }
    state.SetItemsProcessed(state.iterations());
}

// The payload is allocated once outside the loop, while each built datagram is freed inside it, so
// its release is part of the time.
void BM_BuildVoice(benchmark::State& state) {
    const std::vector<uint8_t> payload(160, 0xD5);
    for (auto _ : state) {
        auto d = kzv::buildVoicePacket(payload, 0, kInfo);
        benchmark::DoNotOptimize(d);
    }
    state.SetItemsProcessed(state.iterations());
}

void BM_BuildOpus(benchmark::State& state) {
    const std::vector<uint8_t> frame(80, 0x42);
    for (auto _ : state) {
        auto d = kzv::buildOpusPacket(frame, 0, kInfo);
        benchmark::DoNotOptimize(d);
    }
    state.SetItemsProcessed(state.iterations());
}

// Passes a position as well, unlike the heartbeat that BM_ParseHeartbeat parses.
void BM_BuildHeartbeat(benchmark::State& state) {
    for (auto _ : state) {
        auto d = kzv::createHeartbeatPacket("BG7ABC", 5, std::nullopt, 31.2303, 121.62);
        benchmark::DoNotOptimize(d);
    }
    state.SetItemsProcessed(state.iterations());
}

// The text is 25 characters and is made once, so formatting coordinates is not part of the figure.
void BM_BuildCompactText(benchmark::State& state) {
    const std::string text = "[loc]31.230300,121.620000";
    for (auto _ : state) {
        auto d = kzv::buildCompactTextPacket(text, kInfo);
        benchmark::DoNotOptimize(d);
    }
    state.SetItemsProcessed(state.iterations());
}

}  // namespace

// Runs with 1, 2 and 4 threads. Wall time is used because a thread blocked on a lock burns no CPU
// time, and the wait would otherwise not show.
BENCHMARK(BM_ParseVoice)->ThreadRange(1, 4)->UseRealTime();
BENCHMARK(BM_ParseOpus);
BENCHMARK(BM_ParseServerVoice);
BENCHMARK(BM_ParseHeartbeat);
BENCHMARK(BM_ParseRejectedShort);
BENCHMARK(BM_ParseAndNameSpeaker);
BENCHMARK(BM_BuildVoice);
BENCHMARK(BM_BuildOpus);
BENCHMARK(BM_BuildHeartbeat);
BENCHMARK(BM_BuildCompactText);
