#pragma once

#include <atomic>
#include <bit>
#include <cstdint>
#include <mutex>
#include <utility>

namespace ptt {

// A float held as the bit pattern of a 32-bit atomic, so the audio thread can
// publish levels without locks. Relaxed by default: levels are advisory.
class AtomicFloat {
public:
    constexpr AtomicFloat() noexcept = default;
    explicit AtomicFloat(float v) noexcept : bits_(std::bit_cast<uint32_t>(v)) {}

    float load(std::memory_order order = std::memory_order_relaxed) const noexcept {
        return std::bit_cast<float>(bits_.load(order));
    }
    void store(float v, std::memory_order order = std::memory_order_relaxed) noexcept {
        bits_.store(std::bit_cast<uint32_t>(v), order);
    }
    float exchange(float v, std::memory_order order = std::memory_order_relaxed) noexcept {
        return std::bit_cast<float>(bits_.exchange(std::bit_cast<uint32_t>(v), order));
    }

private:
    static_assert(std::atomic<uint32_t>::is_always_lock_free);
    std::atomic<uint32_t> bits_{0};
};

// The small mutual-exclusion lock of the services: one per area of shared
// state, held only for a few field reads or writes, never while a callback
// runs. Never taken on the real-time audio thread.
class UnfairLock {
public:
    void lock() { m_.lock(); }
    void unlock() { m_.unlock(); }
    bool try_lock() { return m_.try_lock(); }

    template <class F>
    auto withLock(F&& f) -> decltype(f()) {
        std::lock_guard guard(m_);
        return std::forward<F>(f)();
    }

private:
    std::mutex m_;
};

}  // namespace ptt
