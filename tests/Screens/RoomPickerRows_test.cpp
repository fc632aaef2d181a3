// The main room picker's rows: order (by id, stable, the DMR bridge
// second), texts, colours and the current room.
#include <gtest/gtest.h>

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
