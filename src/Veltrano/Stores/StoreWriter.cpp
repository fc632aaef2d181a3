#include "Veltrano/Stores/StoreWriter.h"

#include <algorithm>
#include <exception>
#include <stdexcept>
#include <vector>

#include "PTTInfra/Storage/PrivateFiles.h"

namespace ptt {

StoreWriter::StoreWriter(Runtime& runtime, Logger log, Duration minInterval)
    : runtime_(runtime),
      log_(std::move(log)),
      minInterval_(minInterval),
      queue_(runtime.makeSerialQueue("com.morvane.veltrano.diskIO", QoS::utility)) {}

StoreWriter::~StoreWriter() {
    flush();
    // Gone before the members its delayed tasks would touch.
    queue_.reset();
}

uint64_t StoreWriter::save(const QString& path, Encoder encode, std::string failurePrefix) {
    std::lock_guard lock(mutex_);
    const uint64_t request = nextRequest_++;
    auto it = pending_.find(path);
    if (it != pending_.end()) {
        it->second.request = request;
        it->second.encode = std::move(encode);
        it->second.failurePrefix = std::move(failurePrefix);
        return request;
    }
    const uint64_t id = nextId_++;
    pending_.emplace(path, Pending{id, request, std::move(encode), std::move(failurePrefix)});
    const TimePoint now = runtime_.clock().now();
    TimePoint due = now;
    if (auto pace = paces_.find(path); pace != paces_.end()) due += pace->second.settle;
    if (auto last = lastWrite_.find(path); last != lastWrite_.end()) due = std::max(due, nextAllowed(path, last->second));
    queue_->asyncAt(due, [this, path, id] { writeIfCurrent(path, id); });
    return request;
}

void StoreWriter::setPace(const QString& path, Pace pace) {
    std::lock_guard lock(mutex_);
    paces_[path] = pace;
}

TimePoint StoreWriter::nextAllowed(const QString& path, const LastWrite& last) const {
    Duration quiet = minInterval_;
    if (auto pace = paces_.find(path); pace != paces_.end() && pace->second.bytesPerSecond > 0) {
        const auto perBytes = std::chrono::duration_cast<Duration>(
            std::chrono::duration<double>(static_cast<double>(last.bytes) / static_cast<double>(pace->second.bytesPerSecond)));
        quiet = std::max(quiet, perBytes);
    }
    return last.at + quiet;
}

void StoreWriter::flush() {
    queue_->sync([this] {
        std::vector<std::pair<QString, Pending>> all;
        {
            std::lock_guard lock(mutex_);
            for (auto& entry : pending_) all.emplace_back(entry.first, std::move(entry.second));
            pending_.clear();
        }
        std::sort(all.begin(), all.end(), [](const auto& a, const auto& b) { return a.second.id < b.second.id; });
        for (auto& [path, pending] : all) write(path, std::move(pending));
    });
}

void StoreWriter::setObserver(std::function<void(const Written&)> observer) {
    std::lock_guard lock(mutex_);
    observer_ = std::move(observer);
}

void StoreWriter::writeIfCurrent(const QString& path, uint64_t id) {
    Pending pending;
    {
        std::lock_guard lock(mutex_);
        auto it = pending_.find(path);
        if (it == pending_.end() || it->second.id != id) return;  // flushed already
        pending = std::move(it->second);
        pending_.erase(it);
    }
    write(path, std::move(pending));
}

void StoreWriter::write(const QString& path, Pending pending) {
    Written written{path, pending.request, std::this_thread::get_id(), false};
    try {
        const QByteArray bytes = pending.encode();
        QString error;
        if (!private_files::write(path, bytes, &error)) throw std::runtime_error(error.toStdString());
        written.ok = true;
        written.bytes = static_cast<uint64_t>(bytes.size());
    } catch (const std::exception& e) {
        log_.error(pending.failurePrefix + e.what());
    } catch (...) {
        log_.error(pending.failurePrefix + "unknown error");
    }
    std::function<void(const Written&)> observer;
    {
        std::lock_guard lock(mutex_);
        written.at = runtime_.clock().now();
        lastWrite_[path] = LastWrite{written.at, written.bytes};
        observer = observer_;
    }
    if (observer) observer(written);
}

}  // namespace ptt
