// The administration screens' rules as tables: search and order of users and
// nodes, the status looks of requests and nodes, labels and texts.
#include <gtest/gtest.h>

#include "Admin/AdminRecords.h"
#include "Veltrano/Admin/AdminRules.h"

using namespace ptt;
using namespace ptt::adminui;
using namespace ptt::test;

namespace {

template <typename Record>
QList<int64_t> idsOf(const QList<Record>& records, const std::vector<int>& rows) {
    QList<int64_t> ids;
    for (int row : rows) ids.append(records.at(row).id);
    return ids;
}

}  // namespace

TEST(AdminRules, UsersAreNewestFirstAndEqualIdsKeepThePlatformsOrder) {
    const QList<PttUser> loaded = {adminTestUser(3, "a"), adminTestUser(9, "b"), adminTestUser(3, "c"),
                                   adminTestUser(12, "d"), adminTestUser(1, "e")};
    const QList<PttUser> sorted = sortedByIdDescending(loaded);
    QStringList phones;
    for (const PttUser& u : sorted) phones << u.phone;
    EXPECT_EQ(phones, (QStringList{"d", "b", "a", "c", "e"}));
}

TEST(AdminRules, UserSearchMatchesPhoneCallsignOrDisplayNameIgnoringCase) {
    const QList<PttUser> users = {
        adminTestUser(1, "13800000001", "张三", "BG0AAA"),
        adminTestUser(2, "13800000002", "Li Si", ""),     // shown by name
        adminTestUser(3, "13900000003", "", ""),          // shown by phone
        adminTestUser(4, "13700000004", "王五", "bh4xyz"),
    };
    const struct {
        const char* search;
        QList<int64_t> ids;
    } cases[] = {
        {"", {1, 2, 3, 4}},
        {"bg0", {1}},         // callsign, other case
        {"BH4XYZ", {4}},
        {"li s", {2}},        // the name stands in for a missing callsign
        {"张", {}},           // a name behind a callsign is not searched
        {"139", {3}},
        {"0000000", {1, 2, 3, 4}},
        {" bg0", {}},         // not trimmed
        {"nobody", {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.search);
        EXPECT_EQ(idsOf(users, filterUsers(users, QString::fromUtf8(c.search))), c.ids);
    }
}

TEST(AdminRules, NodeSearchMatchesNameOrOwnerIgnoringCaseInListOrder) {
    const QList<PttServerNode> nodes = {
        adminTestNode(5, "East Hub", 1, QStringLiteral("BG0OWN")),
        adminTestNode(2, "west", 2),
        adminTestNode(9, "华东节点", 0, QStringLiteral("bd7abc")),
    };
    const struct {
        const char* search;
        QList<int64_t> ids;
    } cases[] = {
        {"", {5, 2, 9}},  {"EAST", {5}}, {"own", {5}},   {"BD7", {9}},
        {"华东", {9}},    {"st", {5, 2}}, {"hub ", {}},  {"bg0own west", {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.search);
        EXPECT_EQ(idsOf(nodes, filterNodes(nodes, QString::fromUtf8(c.search))), c.ids);
    }
}

TEST(AdminRules, ListBodies) {
    const struct {
        bool loading;
        bool empty;
        const char* users;
        const char* nodes;
    } cases[] = {
        {true, true, "loading", "loading"},
        {true, false, "loading", "list"},  // a node reload keeps the cards
        {false, true, "empty", "empty"},
        {false, false, "list", "list"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.loading ? "loading " : "idle ") + (c.empty ? "empty" : "filled"));
        EXPECT_EQ(listBodyName(listBody(c.loading, c.empty)), c.users);
        EXPECT_EQ(listBodyName(nodeListBody(c.loading, c.empty)), c.nodes);
    }
}

TEST(AdminRules, RegistrationStatusTableAndStationLabel) {
    const struct {
        int64_t status;
        const char* text;
        const char* color;
        const char* symbol;
        bool reviewable;
    } cases[] = {
        {0, "待审核", "orange", "clock.fill", true},
        {2, "已通过", "green", "checkmark.circle.fill", false},
        {1, "已拒绝", "red", "xmark.circle.fill", false},
        {3, "已拒绝", "red", "xmark.circle.fill", false},
        {-1, "已拒绝", "red", "xmark.circle.fill", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.status);
        const RegistrationLook look = registrationLook(c.status);
        EXPECT_EQ(look.text, QString::fromUtf8(c.text));
        EXPECT_EQ(look.color, c.color);
        EXPECT_EQ(look.symbol, c.symbol);
        EXPECT_EQ(look.reviewable, c.reviewable);
    }
    EXPECT_EQ(stationLabel("BG0AAA"), "BG0AAA-106");
    EXPECT_EQ(stationLabel(""), "-106");
}

TEST(AdminRules, NodeStatusTableAndAddressLine) {
    const struct {
        int64_t status;
        const char* text;
        bool running;
    } statuses[] = {{1, "运行中", true}, {0, "已停止", false}, {2, "已停止", false}, {7, "已停止", false}};
    for (const auto& c : statuses) {
        SCOPED_TRACE(c.status);
        EXPECT_EQ(nodeLook(c.status).text, QString::fromUtf8(c.text));
        EXPECT_EQ(nodeLook(c.status).running, c.running);
    }
    const struct {
        std::optional<QString> ip;
        std::optional<QString> dns;
        const char* port;
        const char* line;
    } addresses[] = {
        {std::nullopt, std::nullopt, "60050", "未配置:60050"},
        {QString(""), QString(""), "60050", "未配置:60050"},
        {QString("10.0.0.8"), std::nullopt, "60051", "10.0.0.8:60051"},
        {QString("10.0.0.8"), QString("east.example.org"), "60051", "east.example.org:60051"},
        {QString("10.0.0.8"), QString(""), "", "10.0.0.8:"},
    };
    for (const auto& c : addresses) {
        SCOPED_TRACE(c.line);
        EXPECT_EQ(nodeAddressLine(adminTestNode(1, "n", 1, std::nullopt, c.ip, c.dns, c.port)), QString::fromUtf8(c.line));
    }
}

TEST(AdminRules, TextsRolesAndServerTypes) {
    EXPECT_EQ(userDeleteMessage("BG0AAA"), "确定要删除用户 BG0AAA 吗？");
    EXPECT_EQ(nodeDeleteMessage("华东"), "确定要删除节点「华东」吗？");
    // A name from the platform that would turn the question round.
    EXPECT_EQ(userDeleteMessage(QChar(0x202E) + QStringLiteral("AAA0GB")), "确定要删除用户 \u2770U+202E\u2771AAA0GB 吗？");
    EXPECT_EQ(nodeDeleteMessage(QStringLiteral("\u05e6\u05e4\u05d5\u05df")),
              "确定要删除节点「\u2068\u05e6\u05e4\u05d5\u05df\u2069」吗？");
    EXPECT_EQ(userRoles(true), QStringList{"admin"});
    EXPECT_EQ(userRoles(false), QStringList{"ham"});
    const struct {
        int64_t type;
        int row;
    } rows[] = {{1, 0}, {2, 1}, {3, 2}, {4, 3}, {0, -1}, {5, -1}};
    for (const auto& c : rows) EXPECT_EQ(serverTypeRow(c.type), c.row) << c.type;
    ASSERT_EQ(serverTypes().size(), 4u);
    EXPECT_EQ(serverTypes()[3].label, "树莓派等开发板");
}
