// What one save of a full call history costs the thread that encodes it:
// time, and the most heap it holds at once beyond what it started with
// ("peak_mb", and "peak_per_audio_byte" against the history's audio). The
// history keeps up to 500 turns with their audio and is saved after every
// turn, on whichever pool thread runs the disk queue; glibc keeps what a
// thread's arena once held, so this peak, times the pool threads that ran
// saves, is memory the app keeps for good.
//
// "WholeTree" is the way a JSON library is used by default (copy the
// records, build one tree, dump its text, copy that): the figure to compare
// against. Every allocation of the program is counted (malloc and friends
// are wrapped below), Qt's and the JSON library's alike.

#include <benchmark/benchmark.h>

#include <malloc.h>

#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <nlohmann/json.hpp>
#include <vector>

#include "Veltrano/Stores/RecordFiles.h"

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define PTT_COUNT_ALLOCATIONS 0
#else
#define PTT_COUNT_ALLOCATIONS 1
#endif

namespace {

std::atomic<int64_t> gLive{0};
std::atomic<int64_t> gPeak{0};

void note(int64_t delta) {
    const int64_t now = gLive.fetch_add(delta, std::memory_order_relaxed) + delta;
    int64_t peak = gPeak.load(std::memory_order_relaxed);
    while (now > peak && !gPeak.compare_exchange_weak(peak, now, std::memory_order_relaxed)) {
    }
}

}  // namespace

#if PTT_COUNT_ALLOCATIONS
extern "C" {
void* __libc_malloc(size_t);
void* __libc_calloc(size_t, size_t);
void* __libc_realloc(void*, size_t);
void* __libc_memalign(size_t, size_t);
void __libc_free(void*);

void* malloc(size_t n) {
    void* p = __libc_malloc(n);
    if (p) note(static_cast<int64_t>(malloc_usable_size(p)));
    return p;
}
void* calloc(size_t n, size_t size) {
    void* p = __libc_calloc(n, size);
    if (p) note(static_cast<int64_t>(malloc_usable_size(p)));
    return p;
}
void* realloc(void* old, size_t n) {
    const int64_t before = old ? static_cast<int64_t>(malloc_usable_size(old)) : 0;
    void* p = __libc_realloc(old, n);
    if (p) note(static_cast<int64_t>(malloc_usable_size(p)) - before);
    else if (n == 0) note(-before);
    return p;
}
void* memalign(size_t alignment, size_t n) {
    void* p = __libc_memalign(alignment, n);
    if (p) note(static_cast<int64_t>(malloc_usable_size(p)));
    return p;
}
void* aligned_alloc(size_t alignment, size_t n) { return memalign(alignment, n); }
int posix_memalign(void** out, size_t alignment, size_t n) {
    void* p = memalign(alignment, n);
    if (!p) return 12;  // ENOMEM
    *out = p;
    return 0;
}
void free(void* p) {
    if (p) note(-static_cast<int64_t>(malloc_usable_size(p)));
    __libc_free(p);
}
}
#endif

namespace {

using ptt::CallRecord;
using Shared = std::vector<std::shared_ptr<const CallRecord>>;

// 500 received turns of `seconds` each, G.711 (8000 bytes a second).
Shared history(double seconds) {
    Shared out;
    const auto bytes = static_cast<size_t>(seconds * 8000);
    for (int i = 0; i < 500; ++i) {
        out.push_back(std::make_shared<const CallRecord>("BG5ABC", 7, 1000.0 * i, 1000.0 * i + seconds, false,
                                                         ptt::Bytes(bytes, static_cast<uint8_t>(0xD5 + i)), 12));
    }
    return out;
}

QByteArray wholeTree(const Shared& snapshot) {
    std::vector<CallRecord> records;
    for (const auto& r : snapshot) records.push_back(*r);
    nlohmann::json array = nlohmann::json::array();
    for (const CallRecord& r : records) array.push_back(r.toJson());
    const std::string text = array.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
    return QByteArray(text.data(), static_cast<qsizetype>(text.size()));
}

template <class Encode>
void save(benchmark::State& state, Encode encode) {
    const Shared records = history(static_cast<double>(state.range(0)));
    const double audio = 500.0 * static_cast<double>(records.front()->audioData().size());
    int64_t peak = 0;
    for (auto _ : state) {
        const int64_t base = gLive.load();
        gPeak.store(base);
        QByteArray bytes = encode(records);
        benchmark::DoNotOptimize(bytes.data());
        bytes = QByteArray();
        peak = std::max(peak, gPeak.load() - base);
    }
    if (PTT_COUNT_ALLOCATIONS) {
        state.counters["peak_mb"] = static_cast<double>(peak) / (1 << 20);
        state.counters["peak_per_audio_byte"] = static_cast<double>(peak) / audio;
    }
    state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(audio));
}

void BM_SaveHistory(benchmark::State& state) {
    save(state, [](const Shared& r) { return ptt::encodeCallRecords(r); });
}
void BM_SaveHistoryWholeTree(benchmark::State& state) {
    save(state, wholeTree);
}

// Turns of 1 s and of 10 s.
BENCHMARK(BM_SaveHistory)->Arg(1)->Arg(10)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SaveHistoryWholeTree)->Arg(1)->Arg(10)->Unit(benchmark::kMillisecond);

}  // namespace
