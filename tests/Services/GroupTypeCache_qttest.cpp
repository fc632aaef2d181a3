// The group-type cache on simulated time, refilled from the loopback
// platform's group list.
#include <gtest/gtest.h>

#include <QJsonArray>
#include <QJsonObject>

#include "PTTInfra/Runtime/SimulatedRuntime.h"
#include "PTTInfra/Services/GroupTypeCache.h"
#include "support/qt/PlatformTestPeer.h"
#include "support/qt/PttApiTestSupport.h"

using namespace ptt;
using namespace ptt::test;

namespace {

const QString kListPath = QStringLiteral("/group/list/mini");

// An empty list gives a successful reply with no rows, which is a different case from a failed
// request.
PeerReply groupList(std::initializer_list<std::pair<int, int>> idsAndTypes) {
    QJsonArray rows;
    for (const auto& [id, type] : idsAndTypes) {
        rows.append(QJsonObject{{"id", id}, {"name", QStringLiteral("g%1").arg(id)}, {"type", type}});
    }
    return PeerReply::success(rows);
}

// Lookups run against a real loopback request while the age of entries follows the simulated
// clock, so a test ages the table with `advance` and reads from `refills` whether a lookup asked
// the list.
class GroupTypes : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(peer.isListening());
        api->setServerUrl(peer.origin());
        api->replaceToken(QStringLiteral("tok-Cache-11"));
    }

    int64_t typeOf(GroupTypeCache& c, int64_t groupId) {
        const auto outcome = runTask(c.type(groupId));
        EXPECT_TRUE(outcome.succeeded());
        // 0 is a legitimate answer for a group without an entry, so a lookup that yields no value
        // returns -999, which no test expects.
        return outcome.value.value_or(-999);
    }
    // The count runs over the whole test, so each expected number includes the earlier refills.
    qsizetype refills() const { return peer.requests(kListPath).size(); }

    SimulatedRuntime runtime;
    PlatformTestPeer peer;
    std::shared_ptr<PttApiProbe> api = std::make_shared<PttApiProbe>();
    // Declared last because its initializer uses `api` and `runtime`, which must already be
    // constructed.
    GroupTypeCache cache{api, 60.0, runtime.clock()};
};

TEST_F(GroupTypes, AnEntryIsFreshForLessThanItsTimeToLive) {
    peer.setReply(kListPath, groupList({{1, 7}}));
    // The stored 10 differs from the listed 7, so the answer shows whether the table or the list
    // gave it.
    cache.update(1, 10);

    runtime.advance(30s);
    EXPECT_EQ(typeOf(cache, 1), 10);
    // 30 s + 29.999 s = 59.999 s, one millisecond short of the 60 s limit.
    runtime.advance(std::chrono::milliseconds(29'999));
    EXPECT_EQ(typeOf(cache, 1), 10);
    EXPECT_EQ(refills(), 0);

    // At exactly the time-to-live the entry is old: the list replaces it.
    runtime.advance(1ms);
    EXPECT_EQ(typeOf(cache, 1), 7);
    EXPECT_EQ(refills(), 1);
    EXPECT_EQ(typeOf(cache, 1), 7);
    EXPECT_EQ(refills(), 1);
}

TEST_F(GroupTypes, ARefillStoresEveryListedGroupAndKeepsTheOthers) {
    cache.update(5, 8);
    runtime.advance(90s);
    peer.setReply(kListPath, groupList({{1, 10}, {2, 3}}));

    // Missing from the list: the old entry answers, or 0 without one.
    EXPECT_EQ(typeOf(cache, 5), 8);
    EXPECT_EQ(typeOf(cache, 6), 0);
    EXPECT_EQ(refills(), 2);

    // The refills stored groups 1 and 2 as fresh entries.
    EXPECT_EQ(typeOf(cache, 1), 10);
    EXPECT_EQ(typeOf(cache, 2), 3);
    EXPECT_EQ(refills(), 2);

    // Group 5 was neither removed nor refreshed: it still asks.
    EXPECT_EQ(typeOf(cache, 5), 8);
    EXPECT_EQ(refills(), 3);
}

TEST_F(GroupTypes, AFailedRefillFallsBackOnTheTable) {
    cache.update(1, 10);
    runtime.advance(61s);

    // Each action breaks one thing just before the lookups. The lambdas capture by reference, so
    // they act on the fixture's current `api` and `peer`.
    const std::pair<const char*, std::function<void()>> failures[] = {
        {"no token", [&] { api->logout(); }},
        {"refused", [&] { peer.setReply(kListPath, PeerReply::envelope(50000)); }},
        {"expired login", [&] { peer.setReply(kListPath, PeerReply::statusOnly(401)); }},
        {"not JSON", [&] { peer.setReply(kListPath, PeerReply::raw("<html>")); }},
        {"no platform", [&] { api->setServerUrl(QStringLiteral("http://127.0.0.1:1")); }},
    };
    for (const auto& [what, fail] : failures) {
        SCOPED_TRACE(what);
        // Undoes the logout or the dead address of an earlier case, so that each case fails for
        // its own reason.
        api->setServerUrl(peer.origin());
        api->replaceToken(QStringLiteral("tok-Cache-11"));
        fail();
        // `typeOf` also expects the task to succeed: a failed refill must not surface as a failed
        // lookup.
        EXPECT_EQ(typeOf(cache, 1), 10);
        EXPECT_EQ(typeOf(cache, 2), 0);
    }
    // Nothing was stored: the entry is still old and the next lookup asks.
    api->setServerUrl(peer.origin());
    api->replaceToken(QStringLiteral("tok-Cache-11"));
    peer.setReply(kListPath, groupList({{1, 4}}));
    EXPECT_EQ(typeOf(cache, 1), 4);
}

TEST_F(GroupTypes, WithTheServiceGoneOnlyFreshEntriesAnswer) {
    cache.update(1, 10);
    runtime.advance(61s);
    // Stored after the clock moved, so group 2 is fresh while group 1 is 61 s old.
    cache.update(2, 7);
    peer.setReply(kListPath, groupList({{1, 10}}));

    api.reset();
    // Unlike after a failed refill, the old 10 is not used as a fallback here.
    EXPECT_EQ(typeOf(cache, 1), 0);
    EXPECT_EQ(typeOf(cache, 2), 7);
    EXPECT_EQ(typeOf(cache, 3), 0);
    EXPECT_EQ(refills(), 0);
}

TEST_F(GroupTypes, TheCacheDoesNotKeepTheServiceAlive) {
    std::weak_ptr<PttApiProbe> watch = api;
    // The delay keeps the reply outstanding while the service is released below.
    peer.setReply(kListPath, groupList({{1, 10}}).withDelay(50ms));
    auto pending = cache.type(1);
    api.reset();
    // The request under way finishes on its own; the service is gone.
    EXPECT_TRUE(watch.expired());
    const auto outcome = runTask(std::move(pending));
    ASSERT_TRUE(outcome.succeeded());
    EXPECT_EQ(*outcome.value, 10);
}

TEST_F(GroupTypes, LookupsUnderWayAtOnceEachRefill) {
    peer.setReply(kListPath, groupList({{1, 10}}).withDelay(50ms));
    auto first = cache.type(1);
    // Starts before the first reply has arrived, so it finds no entry and sends its own request;
    // sharing the first one would leave the count at 1.
    auto second = cache.isSFURoom(1);
    EXPECT_EQ(runTask(std::move(first)).value, 10);
    EXPECT_EQ(runTask(std::move(second)).value, true);
    EXPECT_EQ(refills(), 2);
}

TEST_F(GroupTypes, ACacheDestroyedDuringARefillLeavesTheLookupWhole) {
    auto cacheOfItsOwn = std::make_unique<GroupTypeCache>(api, 60.0, runtime.clock());
    peer.setReply(kListPath, groupList({{1, 10}}).withDelay(50ms));
    auto pending = cacheOfItsOwn->type(1);
    // The lookup is still waiting for its reply here, so finishing it must not depend on the cache
    // object.
    cacheOfItsOwn.reset();
    EXPECT_EQ(runTask(std::move(pending)).value, 10);
}

TEST_F(GroupTypes, RoomsInvalidationAndTheSynchronousQuery) {
    peer.setReply(kListPath, groupList({}));
    // Only 10 counts as a room; 11 and -10 rule out a range check or a comparison that ignores the
    // sign.
    const std::pair<int64_t, bool> types[] = {{10, true}, {7, false}, {0, false}, {11, false}, {-10, false}};
    for (const auto& [type, room] : types) {
        cache.update(1, type);
        EXPECT_EQ(runTask(cache.isSFURoom(1)).value, room) << type;
        // Holds even though `update` has just stored a fresh entry for this group.
        EXPECT_FALSE(cache.cachedTypeSync(1).has_value());
    }
    EXPECT_EQ(runTask(cache.isSFURoom(2)).value, false);  // no entry: 0
    EXPECT_EQ(refills(), 1);

    cache.update(1, 10);
    cache.update(2, 10);
    cache.invalidate(1);
    EXPECT_EQ(typeOf(cache, 1), 0);
    EXPECT_EQ(typeOf(cache, 2), 10);
    cache.clear();
    EXPECT_EQ(typeOf(cache, 2), 0);
    // One refill from group 2 above, one for the invalidated group 1 and one after `clear`; group
    // 2 was still fresh in between and added none.
    EXPECT_EQ(refills(), 3);
}

}  // namespace
