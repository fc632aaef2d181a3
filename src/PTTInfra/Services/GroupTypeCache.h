#pragma once

// The type code of a talk group (and so whether it is a multi-speaker room)
// from a small in-memory table, refilled from the platform's group list when
// an entry is missing or older than its time-to-live.
//
// The cache holds the platform client weakly and never keeps it alive. Its
// lookups are QCoro coroutines on the client's thread; while one waits for
// the platform, other operations on the cache may run (each lookup that
// finds no fresh entry makes its own request). The table may outlive the
// cache object until a pending refill ends. Nothing in the app builds one yet;
// it completes the client's offer.

#include <QCoroTask>

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>

#include "PTTInfra/Runtime/Clock.h"

namespace ptt {

class PttApiService;

class GroupTypeCache {
public:
    // Ages are measured in wall seconds of the given clock, which must
    // outlive every lookup under way.
    GroupTypeCache(std::weak_ptr<PttApiService> api, double ttlSeconds, const Clock& clock = SystemClock::instance());

    // The group's type code, or 0 when none is known. Never fails.
    QCoro::Task<int64_t> type(int64_t groupId);
    // True when the group's type is 10.
    QCoro::Task<bool> isSFURoom(int64_t groupId);
    // Stores (type, now), replacing an earlier entry.
    void update(int64_t groupId, int64_t type);
    void invalidate(int64_t groupId);
    void clear();
    // Always nothing: a synchronous caller cannot wait for a refill, so no
    // answer is given rather than a stale one. The table is not read.
    std::optional<int64_t> cachedTypeSync(int64_t groupId) const;

private:
    struct Entry {
        int64_t type = 0;
        double cachedAt = 0;
    };
    struct Table {
        std::mutex lock;
        std::map<int64_t, Entry> entries;
    };

    static QCoro::Task<int64_t> lookup(std::shared_ptr<Table> table, std::weak_ptr<PttApiService> api, double ttl,
                                       const Clock* clock, int64_t groupId);

    std::shared_ptr<Table> table_;
    double ttl_;
    std::weak_ptr<PttApiService> api_;
    const Clock* clock_;
};

}  // namespace ptt
