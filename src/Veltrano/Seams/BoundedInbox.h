#pragma once

// What waits for the main thread, bounded: items pushed from any thread
// queue up to `capacity`; beyond it the oldest is dropped and counted. At
// most one call is posted to the main thread at a time, and it takes every
// item waiting, so a flood costs one event per main-loop turn however fast
// it comes, and memory stays at the cap.

#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>

#include "Veltrano/Core/MainThread.h"

namespace ptt {

template <class T>
class BoundedInbox : public std::enable_shared_from_this<BoundedInbox<T>> {
public:
    // `drain` runs on the poster's thread with the items in arrival order
    // and how many were dropped since the previous drain.
    using Drain = std::function<void(std::deque<T>& items, uint64_t dropped)>;

    BoundedInbox(size_t capacity, std::shared_ptr<MainThreadPoster> poster, Drain drain)
        : capacity_(capacity < 1 ? 1 : capacity), poster_(std::move(poster)), drain_(std::move(drain)) {}

    // Any thread.
    void push(T item) {
        std::lock_guard lock(mutex_);
        if (items_.size() >= capacity_) {
            items_.pop_front();
            ++dropped_;
            ++droppedTotal_;
        }
        items_.push_back(std::move(item));
        if (posted_) return;
        posted_ = true;
        poster_->post([weak = this->weak_from_this()] {
            if (auto self = weak.lock()) self->drainNow();
        });
    }

    // On the main thread: hands over what waits now (also without a post,
    // for callers that must see everything before going on).
    void drainNow() {
        std::deque<T> items;
        uint64_t dropped = 0;
        {
            std::lock_guard lock(mutex_);
            items.swap(items_);
            dropped = dropped_;
            dropped_ = 0;
            posted_ = false;
        }
        if (!items.empty() || dropped > 0) drain_(items, dropped);
    }

    size_t capacity() const { return capacity_; }
    uint64_t droppedTotal() const {
        std::lock_guard lock(mutex_);
        return droppedTotal_;
    }
    size_t waiting() const {
        std::lock_guard lock(mutex_);
        return items_.size();
    }

private:
    const size_t capacity_;
    const std::shared_ptr<MainThreadPoster> poster_;
    const Drain drain_;
    mutable std::mutex mutex_;
    std::deque<T> items_;
    uint64_t dropped_ = 0;
    uint64_t droppedTotal_ = 0;
    bool posted_ = false;
};

}  // namespace ptt
