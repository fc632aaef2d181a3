// The main room picker's rows: order (by id, stable, the DMR bridge
// second), texts, colours and the current room.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "Veltrano/Screens/Palette.h"
#include "Veltrano/Screens/RoomPickerRows.h"

using namespace ptt::screens;

namespace {

std::vector<std::string> order(const std::vector<RoomPickerRow>& rows) {
    std::vector<std::string> out;
    for (const RoomPickerRow& r : rows) out.push_back((r.isDmr ? r.title + "/" + r.subtitle : r.title).toStdString());
    return out;
}

PickerGroup group(int64_t id, const char* name, int64_t type = 0, int64_t online = 0, int64_t members = 5) {
    return {id, QString::fromUtf8(name), type, members, online};
}

TEST(RoomPickerRows, GroupsByIdWithTheDmrBridgeSecond) {
    struct Row {
        const char* name;
        std::vector<PickerGroup> groups;
        bool offersDmr;
        std::vector<std::string> order;
    };
    const Row rows[] = {
        {"no groups", {}, true, {"KZVDMR/DMR 桥接"}},
        {"one group", {group(7, "七")}, true, {"七", "KZVDMR/DMR 桥接"}},
        {"sorted by id", {group(30, "30"), group(10, "10"), group(20, "20")}, true,
         {"10", "KZVDMR/DMR 桥接", "20", "30"}},
        {"equal ids keep their order", {group(5, "b"), group(1, "x"), group(5, "a")}, true,
         {"x", "KZVDMR/DMR 桥接", "b", "a"}},
        {"no DMR action, no DMR row", {group(2, "2"), group(1, "1")}, false, {"1", "2"}},
    };
    for (const Row& r : rows) {
        RoomPickerInput in;
        in.groups = r.groups;
        in.offersDmr = r.offersDmr;
        EXPECT_EQ(order(roomPickerRows(in)), r.order) << r.name;
    }
}

TEST(RoomPickerRows, DmrStatusFollowsTheLinkState) {
    using palette::named;
    struct Row {
        const char* state;
        DmrLinkStatus status;
    };
    const Row rows[] = {
        {"disconnected", {"未连接", named("gray"), false}},
        {"connecting", {"连接中", named("yellow"), false}},
        {"connected", {"已连接", named("blue"), false}},
        {"active", {"TG46001", named("green"), true}},
        {"error", {"错误", named("red"), false}},
        {"", {"未连接", named("gray"), false}},
    };
    for (const Row& r : rows) EXPECT_EQ(dmrLinkStatus(QString::fromUtf8(r.state), 46001), r.status) << r.state;
}

TEST(RoomPickerRows, GroupRowTextsColoursAndTheCurrentRoom) {
    RoomPickerInput in;
    in.groups = {group(20, "会议", 7, 1, 5), group(10, "本地", 0, 0, 5)};
    in.currentGroupId = 20;
    in.dmrState = QStringLiteral("active");
    in.dmrTalkgroup = 91;
    const auto rows = roomPickerRows(in);
    ASSERT_EQ(rows.size(), 3u);
    const RoomPickerRow& local = rows[0];
    EXPECT_EQ(local.subtitle, "CH-10");
    EXPECT_EQ(local.countText, "0/5");
    EXPECT_FALSE(local.countLit);
    EXPECT_EQ(local.symbol, "antenna.radiowaves.left.and.right");
    EXPECT_EQ(local.accent, palette::named("blue"));
    EXPECT_FALSE(local.isCurrent);
    const RoomPickerRow& dmr = rows[1];
    EXPECT_TRUE(dmr.isDmr);
    EXPECT_EQ(dmr.status.text, "TG91");
    EXPECT_FALSE(dmr.isCurrent);
    const RoomPickerRow& conference = rows[2];
    EXPECT_EQ(conference.countText, "1/5");
    EXPECT_TRUE(conference.countLit);
    EXPECT_EQ(conference.symbol, "person.3.fill");
    EXPECT_EQ(conference.accent, QColor(0xFF, 0x3B, 0x30));
    EXPECT_TRUE(conference.isCurrent);

    in.currentGroupId = -1;  // the DMR bridge is the room
    const auto inDmr = roomPickerRows(in);
    EXPECT_TRUE(inDmr[1].isCurrent);
    EXPECT_FALSE(inDmr[0].isCurrent || inDmr[2].isCurrent);
}

TEST(RoomPickerRows, QmlValuesCarryTheGroupItselfAndSkipGroupsWithoutId) {
    const QVariantMap a{{"id", 30}, {"name", "三十"}, {"type", 0}, {"memberCount", 3}, {"onlineCount", 2}};
    const QVariantMap b{{"id", 10}, {"name", "十"}, {"type", 7}, {"memberCount", 4}, {"onlineCount", 0}};
    const QVariantMap broken{{"name", "无编号"}};
    const QVariantList rows = roomPickerRowValues({a, broken, b}, QVariantMap{{"id", 30}, {"type", 0}},
                                                  QStringLiteral("error"), QVariantMap{{"talkgroup", 46001}}, true);
    ASSERT_EQ(rows.size(), 3);
    EXPECT_EQ(rows[0].toMap().value("group").toMap(), b);
    EXPECT_EQ(rows[1].toMap().value("kind").toString(), "dmr");
    EXPECT_EQ(rows[1].toMap().value("statusText").toString(), "错误");
    EXPECT_EQ(rows[2].toMap().value("group").toMap(), a);
    EXPECT_TRUE(rows[2].toMap().value("isCurrent").toBool());
}

}  // namespace

namespace {

// The rows form one rounded block whose outer corners alone are round, and
// the current room's row is dimmed.
TEST(RoomPickerRows, OnlyTheBlocksOuterCornersAreRoundAndTheCurrentRowIsDimmed) {
    struct Row {
        const char* name;
        std::vector<PickerGroup> groups;
        std::optional<int64_t> current;
        // Per row, top to bottom: "T" top corners round, "B" bottom, "TB"
        // both, "-" none; "*" marks a dimmed row.
        std::vector<std::string> look;
    };
    const Row rows[] = {
        {"the DMR row alone", {}, std::nullopt, {"TB"}},
        {"two rows", {group(7, "七")}, 7, {"T*", "B"}},
        {"rows between", {group(1, "1"), group(2, "2"), group(3, "3")}, 2, {"T", "-", "-*", "B"}},
        {"the DMR bridge current", {group(1, "1"), group(2, "2")}, -1, {"T", "-*", "B"}},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        RoomPickerInput in;
        in.groups = r.groups;
        in.currentGroupId = r.current;
        std::vector<std::string> look;
        for (const RoomPickerRow& row : roomPickerRows(in)) {
            std::string s = std::string(row.roundTop ? "T" : "") + (row.roundBottom ? "B" : "");
            if (s.empty()) s = "-";
            if (row.contentOpacity < 1) s += "*";
            EXPECT_EQ(row.contentOpacity, row.isCurrent ? kDimmedRowOpacity : 1.0);
            look.push_back(s);
        }
        EXPECT_EQ(look, r.look);
    }
    // QML reads the same from the row values.
    const QVariantList values = roomPickerRowValues({QVariantMap{{"id", 3}, {"name", "3"}}, QVariantMap{{"id", 4}, {"name", "4"}}},
                                                    QVariantMap{{"id", 3}, {"type", 0}}, "disconnected", {}, true);
    ASSERT_EQ(values.size(), 3);
    EXPECT_TRUE(values[0].toMap().value("roundTop").toBool());
    EXPECT_FALSE(values[0].toMap().value("roundBottom").toBool());
    EXPECT_DOUBLE_EQ(values[0].toMap().value("contentOpacity").toDouble(), kDimmedRowOpacity);
    EXPECT_TRUE(values[2].toMap().value("roundBottom").toBool());
    EXPECT_DOUBLE_EQ(values[2].toMap().value("contentOpacity").toDouble(), 1.0);
}

}  // namespace
