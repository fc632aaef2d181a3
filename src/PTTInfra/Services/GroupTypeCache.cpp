/*
 * Answers group type queries from a table that lookups and direct updates share under one lock.
 * type() and isSFURoom() both go through the static lookup(), which returns a fresh entry at once
 * or requests the group list, merges it and reads the table again. The lock is released before the
 * wait, so update(), invalidate() and clear() can act in between.
 */
#include "PTTInfra/Services/GroupTypeCache.h"

#include "PTTInfra/Services/PttApiService.h"

namespace ptt {

GroupTypeCache::GroupTypeCache(std::weak_ptr<PttApiService> api, double ttlSeconds, const Clock& clock)
    : table_(std::make_shared<Table>()), ttl_(ttlSeconds), api_(std::move(api)), clock_(&clock) {}

QCoro::Task<int64_t> GroupTypeCache::type(int64_t groupId) {
    return lookup(table_, api_, ttl_, clock_, groupId);
}

// Static and passed by value: the coroutine frame owns the table pointer, so nothing after the
// wait touches the cache object.
QCoro::Task<int64_t> GroupTypeCache::lookup(std::shared_ptr<Table> table, std::weak_ptr<PttApiService> api, double ttl,
                                            const Clock* clock, int64_t groupId) {
    // Ignores age, so an expired entry still serves as the fallback.
    auto entryType = [&table, groupId]() -> std::optional<int64_t> {
        std::lock_guard guard(table->lock);
        const auto it = table->entries.find(groupId);
        if (it == table->entries.end()) return std::nullopt;
        return it->second.type;
    };
    {
        std::lock_guard guard(table->lock);
        const auto it = table->entries.find(groupId);
        // With a ttl of 60, an entry aged 59 seconds is returned and one aged exactly 60 is
        // refilled.
        if (it != table->entries.end() && clock->wallSecondsSinceReferenceDate() - it->second.cachedAt < ttl) {
            co_return it->second.type;
        }
    }

    std::shared_ptr<PttApiService> service = api.lock();
    if (!service) co_return 0;
    // Tasks start at once: the request has taken what it needs of the service
    // before it first waits, so the service is not kept alive while it does.
    QCoro::Task<QList<PttGroup>> request = service->getGroups();
    service.reset();

    QList<PttGroup> groups;
    try {
        groups = co_await std::move(request);
    } catch (...) {
        // A failed refill keeps the table; the answer falls back on it.
        co_return entryType().value_or(0);
    }
    {
        std::lock_guard guard(table->lock);
        const double now = clock->wallSecondsSinceReferenceDate();
        // Merges rather than replaces: groups absent from the list keep their old entry and time,
        // while listed ones overwrite even an update() made during the wait.
        for (const PttGroup& group : groups) table->entries[group.id] = Entry{group.type, now};
    }
    co_return entryType().value_or(0);
}

QCoro::Task<bool> GroupTypeCache::isSFURoom(int64_t groupId) {
    const int64_t type = co_await lookup(table_, api_, ttl_, clock_, groupId);
    co_return type == PttGroup::kFullDuplexSFUType;
}

void GroupTypeCache::update(int64_t groupId, int64_t type) {
    std::lock_guard guard(table_->lock);
    table_->entries[groupId] = Entry{type, clock_->wallSecondsSinceReferenceDate()};
}

void GroupTypeCache::invalidate(int64_t groupId) {
    std::lock_guard guard(table_->lock);
    // A refill already under way can put the entry back.
    table_->entries.erase(groupId);
}

void GroupTypeCache::clear() {
    std::lock_guard guard(table_->lock);
    table_->entries.clear();
}

std::optional<int64_t> GroupTypeCache::cachedTypeSync(int64_t) const {
    return std::nullopt;
}

}  // namespace ptt
