#pragma once

// Writes the local stores on one worker queue ("com.morvane.veltrano.diskIO")
// with an atomic replace (QSaveFile), never on the GUI thread.
//
// Saves are coalesced per file: a request while one is pending for the same
// file replaces its snapshot (the last request wins), and a file is written
// at most once per `minInterval`, so a flood of changes costs a few writes a
// second. A file may be paced further (`setPace`): its first request after
// a quiet spell waits a moment, so that a burst of changes is one write, and
// a write of n bytes is followed by n / bytesPerSecond of quiet, so that a
// large file changed without pause costs a bounded number of bytes a second.
// Pending writes of different files go out in the order of their first
// request. flush() (and the destructor) writes everything pending at once
// and returns when it is on disk.

#include <QByteArray>
#include <QString>

#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <thread>

#include "PTTInfra/Runtime/Log.h"
#include "PTTInfra/Runtime/Runtime.h"

namespace ptt {

class StoreWriter {
public:
    // Builds the file's bytes on the disk queue; throws on failure.
    using Encoder = std::function<QByteArray()>;

    struct Written {
        QString path;
        uint64_t request = 0;  // sequence number of the request whose snapshot was written
        std::thread::id thread;
        bool ok = false;
        uint64_t bytes = 0;  // the file's size as written (0 when nothing was)
        TimePoint at{};      // when the write ended, on the runtime's clock
    };

    // How a file is paced beyond `minInterval`.
    struct Pace {
        // The first request after a quiet spell waits this long.
        Duration settle{0};
        // A write of n bytes is followed by n / bytesPerSecond of quiet; 0
        // for no bound.
        uint64_t bytesPerSecond = 0;
    };

    static constexpr Duration defaultMinInterval = std::chrono::milliseconds(250);

    StoreWriter(Runtime& runtime, Logger log, Duration minInterval = defaultMinInterval);
    ~StoreWriter();
    StoreWriter(const StoreWriter&) = delete;
    StoreWriter& operator=(const StoreWriter&) = delete;

    // Requests a write of `path`; a failure is logged as `failurePrefix`
    // followed by the reason. Any thread. Returns the request's
    // sequence number.
    uint64_t save(const QString& path, Encoder encode, std::string failurePrefix);
    void flush();
    // Paces `path` from its next request on. Any thread.
    void setPace(const QString& path, Pace pace);

    // Told of every finished write, on the disk queue (tests, diagnostics).
    void setObserver(std::function<void(const Written&)> observer);

private:
    struct Pending {
        uint64_t id = 0;       // identifies the scheduled write
        uint64_t request = 0;  // latest request folded in
        Encoder encode;
        std::string failurePrefix;
    };

    void writeIfCurrent(const QString& path, uint64_t id);
    void write(const QString& path, Pending pending);

    Runtime& runtime_;
    const Logger log_;
    const Duration minInterval_;
    QueuePtr queue_;

    std::mutex mutex_;
    struct LastWrite {
        TimePoint at;
        uint64_t bytes = 0;
    };
    // When the file may next be written after its last write.
    TimePoint nextAllowed(const QString& path, const LastWrite& last) const;

    std::map<QString, Pending> pending_;
    std::map<QString, LastWrite> lastWrite_;
    std::map<QString, Pace> paces_;
    uint64_t nextId_ = 1;
    uint64_t nextRequest_ = 1;
    std::function<void(const Written&)> observer_;
};

}  // namespace ptt
