// The groups tab's grid and search, the device list's filter and order, the
// device card's offers and rows, and the device sheet's update arguments.
#include <gtest/gtest.h>

#include <QTimeZone>

#include "Veltrano/GroupScreens/GroupRules.h"

using namespace ptt;
using namespace ptt::groups;

namespace {

// Only the id and the name vary between the groups built here; what search and order do with them
// is what the grid's tests look at.
PttGroup group(int64_t id, const char* name) {
    return PttGroup::make(id, QString::fromUtf8(name), 0, std::nullopt);
}

// Without a name the nickname keeps its default. displayName() joins callsign and SSID even when a
// nickname is set: device 3 below is named "Home" and still prints as "BG7ABC-2".
PttDevice device(int64_t id, const char* callsign, int64_t ssid, bool online, const char* name = nullptr) {
    PttDevice d;
    d.id = id;
    d.callsign = QString::fromUtf8(callsign);
    d.ssid = ssid;
    d.isOnline = online;
    if (name) d.name = QString::fromUtf8(name);
    return d;
}

// "5 3 DMR 12" for the cells; "-" for none.
std::string describeCells(const QList<std::optional<PttGroup>>& cells) {
    // An empty optional in the list stands for the DMR card. The "-" keeps a grid without cells
    // apart from one that holds just that card.
    std::string out;
    for (const auto& c : cells) {
        if (!out.empty()) out += ' ';
        out += c ? std::to_string(c->id) : std::string("DMR");
    }
    return out.empty() ? "-" : out;
}

// Joins the names in list order, so one string comparison checks both which devices passed and how
// they were sorted.
std::string describeDevices(const QList<PttDevice>& devices) {
    std::string out;
    for (const PttDevice& d : devices) {
        if (!out.empty()) out += ' ';
        out += d.displayName().toStdString();
    }
    return out.empty() ? "-" : out;
}

}  // namespace

// gridCells filters, sorts by id and then puts the DMR card behind the first match. For "12" the
// ids 12, 112 and 1203 match by their digits and 40 by its name "Room 12"; sorted they are 12, 40,
// 112, 1203, and the card goes in after 12.
TEST(GroupsGrid, SearchAndOrderWithTheDmrCardSecond) {
    // The ids arrive unsorted and 3 comes twice, so the test fails if the sort is dropped or equal
    // ids are merged.
    const QList<PttGroup> groups{group(112, "Alpha"), group(5, "Beta Club"), group(3, "Gamma"), group(1203, "delta"),
                                 group(12, "Zeta"),   group(40, "Room 12"),  group(3, "Gamma twin")};
    struct Row {
        const char* search;
        const char* expected;
    } rows[] = {
        {"", "3 DMR 3 5 12 40 112 1203"},      // by id, equal ids in platform order
        {"12", "12 DMR 40 112 1203"},          // id digits or name
        {"GAMMA", "3 DMR 3"},                  // case-insensitive name
        {"DELTA", "1203 DMR"},
        {" ", "3 DMR 5 40"},                   // not trimmed: names with a space ("Gamma twin")
        {"nothing", "DMR"},                    // no match: the DMR card alone, first
        {"-1", "DMR"},
    };
    // The search text is streamed into the message so that a failure names its row.
    for (const Row& r : rows) {
        EXPECT_EQ(describeCells(gridCells(groups, QString::fromUtf8(r.search))), r.expected) << r.search;
    }
    // With no groups to search, even the DMR card is absent, whatever the search text. This
    // differs from "nothing" above, where groups exist and none matches.
    EXPECT_EQ(describeCells(gridCells({}, QString())), "-");
    EXPECT_EQ(describeCells(gridCells({}, QStringLiteral("x"))), "-");
}

// Either condition is enough: being the current group lights the card with nobody online, and one
// online device lights it when the group is not current.
TEST(GroupsGrid, ACardIsLitWhenCurrentOrAnybodyIsOnline) {
    PttGroup g = group(1, "A");
    EXPECT_FALSE(isLit(g, false));
    EXPECT_TRUE(isLit(g, true));
    g.onlineCount = 1;
    EXPECT_TRUE(isLit(g, false));
}

// The search looks in the callsign and the nickname without regard to case, while the order
// compares callsigns by character code, which puts "BA1ZZZ" before "bg7abc". The online switch
// narrows the result further: "bg7" with it set drops the offline bg7abc-1.
TEST(DeviceList, FilterAndOrder) {
    // BG7ABC is delivered with the SSIDs 9, 2 and 1. An order that fell back on the SSID would
    // give 1, 2, 9, so the expected 9, 2, 1 holds the sort to being stable.
    const QList<PttDevice> devices{
        device(1, "bg7abc", 1, false, "Car"), device(2, "BG7ABC", 9, true), device(3, "BG7ABC", 2, true, "Home"),
        device(4, "BA1ZZZ", 7, false),        device(5, "9X1A", 1, true, "mobile CAR"), device(6, "BG7ABC", 1, true)};
    struct Row {
        const char* search;
        bool onlyOnline;
        const char* expected;
    } rows[] = {
        // online first; upper case before lower; digits before letters; equal
        // callsigns in delivered order
        {"", false, "9X1A-1 BG7ABC-9 BG7ABC-2 BG7ABC-1 BA1ZZZ-7 bg7abc-1"},
        {"", true, "9X1A-1 BG7ABC-9 BG7ABC-2 BG7ABC-1"},
        {"car", false, "9X1A-1 bg7abc-1"},  // nickname in any case
        {"bg7", true, "BG7ABC-9 BG7ABC-2 BG7ABC-1"},
        {"9", false, "9X1A-1"},             // the SSID is not searched
        {"abc ", false, "-"},               // not trimmed
    };
    for (const Row& r : rows) {
        EXPECT_EQ(describeDevices(filteredDevices(devices, QString::fromUtf8(r.search), r.onlyOnline)), r.expected)
            << r.search << " " << r.onlyOnline;
    }
    // The plain "no devices" wording needs both an empty search and the online switch off. With
    // either filter in use the text says that nothing matched.
    EXPECT_EQ(emptyDeviceText(QString(), false), QStringLiteral("暂无设备"));
    EXPECT_EQ(emptyDeviceText(QStringLiteral("x"), false), QStringLiteral("未找到匹配的设备"));
    EXPECT_EQ(emptyDeviceText(QString(), true), QStringLiteral("未找到匹配的设备"));
}

// Three devices in groups 3, 99 and 7, where 99 is absent from the group list used below.
TEST(DeviceList, MyDevicesTargetsAndNames) {
    PttDevice a = device(1, "A", 1, true);
    a.groupId = 3;
    PttDevice b = device(2, "B", 1, true);
    b.groupId = 99;
    PttDevice c = device(3, "C", 1, true);
    c.groupId = 7;
    // Only the group id decides here, so B is listed although its group 99 is unknown, and the
    // given order is kept.
    EXPECT_EQ(describeDevices(devicesNotInGroup({a, b, c}, 3)), "B-1 C-1");
    const QList<PttGroup> groups{group(9, "N"), group(3, "Here"), group(7, "S"), group(1, "F")};
    QList<int64_t> ids;
    // The targets for a move leave out the group the device is in and are sorted by id: 9, 3, 7, 1
    // becomes 1, 7, 9.
    for (const PttGroup& g : targetGroups(groups, 3)) ids.append(g.id);
    EXPECT_EQ(ids, (QList<int64_t>{1, 7, 9}));
    EXPECT_TRUE(targetGroups({group(3, "Here")}, 3).isEmpty());
    EXPECT_EQ(groupName(groups, 7), QStringLiteral("S"));
    // An unknown id gives no value instead of an empty string, so a caller can tell it from a
    // group whose name is empty.
    EXPECT_EQ(groupName(groups, 99), std::nullopt);
}

// An administrator gets the strip, edit and remove for each model listed, and the AT offer depends
// on the model too: 99 and 200 have it, their neighbours 100 and 201 do not. An owner who is no
// administrator gets remove alone.
TEST(DeviceCard, OffersByRoleModelAndOwnership) {
    struct Row {
        int64_t model;
        bool admin;
        bool own;
        bool strip, edit, at, remove;
    } rows[] = {
        {99, true, false, true, true, true, true},   {200, true, false, true, true, true, true},
        {-1, true, false, true, true, true, true},   {100, true, false, true, true, false, true},
        {150, true, false, true, true, false, true}, {201, true, false, true, true, false, true},
        {10, false, true, false, false, false, true}, {10, false, false, false, false, false, false},
    };
    for (const Row& r : rows) {
        PttDevice d = device(1, "A", 1, true);
        d.devModel = r.model;
        const CardOffers o = cardOffers(d, r.admin, r.own);
        EXPECT_EQ(o.adminStrip, r.strip) << r.model;
        EXPECT_EQ(o.edit, r.edit) << r.model;
        EXPECT_EQ(o.at, r.at) << r.model;
        EXPECT_EQ(o.remove, r.remove) << r.model;
    }
}

// Builds the card twice from one device, first with the optional fields blank and then with them
// filled, to show which rows and menu entries come and go.
TEST(DeviceCard, RowsMenuAndStatusWords) {
    PttDevice d = device(1, "BG7ABC", 7, true, "Car");
    // Status 3 is both mute bits, 1 for receive and 2 for transmit, so the status row lists both
    // words.
    d.status = 3;
    d.rfType = 0;
    d.qth = QString();
    // This year 1 timestamp counts as no call at all: the last voice row is missing from the
    // labels below.
    d.lastVoiceEndTime = QStringLiteral("0001-01-01T00:00:00Z");
    QVariantMap card = deviceCardValue(d, true, false);
    QStringList labels;
    for (const QVariant& r : card.value(QStringLiteral("rows")).toList()) labels << r.toMap().value(QStringLiteral("label")).toString();
    EXPECT_EQ(labels, (QStringList{QStringLiteral("状态"), QStringLiteral("设备型号")}));
    EXPECT_EQ(card.value(QStringLiteral("rows")).toList()[0].toMap().value(QStringLiteral("value")).toString(),
              QStringLiteral("禁收, 禁发"));
    QStringList menu;
    for (const QVariant& m : card.value(QStringLiteral("menu")).toList()) {
        const QVariantMap e = m.toMap();
        // A divider is an entry of its own, known by its action, and is written as "|" so that its
        // place shows in the joined text.
        menu << (e.value(QStringLiteral("action")) == QStringLiteral("divider") ? QStringLiteral("|") : e.value(QStringLiteral("text")).toString());
    }
    EXPECT_EQ(menu.join(QLatin1Char(',')), QStringLiteral("解除禁收,解除禁发,更换群组,|,设备配置,AT 指令,|,删除设备"));

    // With status, type, QTH and voice time set, the card grows from two rows to five, and status
    // 0 reads as normal.
    d.status = 0;
    d.rfType = 5;
    d.qth = QStringLiteral("Shenzhen");
    d.lastVoiceEndTime = QStringLiteral("2026-12-14T08:05:00.000Z");
    card = deviceCardValue(d, false, true);
    labels.clear();
    QStringList values;
    for (const QVariant& r : card.value(QStringLiteral("rows")).toList()) {
        labels << r.toMap().value(QStringLiteral("label")).toString();
        values << r.toMap().value(QStringLiteral("value")).toString();
    }
    EXPECT_EQ(labels, (QStringList{QStringLiteral("状态"), QStringLiteral("设备型号"), QStringLiteral("射频类型"),
                                   QStringLiteral("QTH"), QStringLiteral("最后通话")}));
    EXPECT_EQ(values[0], QStringLiteral("正常"));
    EXPECT_EQ(values[2], QStringLiteral("Yaesu"));
    // The last voice time in the local zone.
    EXPECT_EQ(values[4], *d.formattedLastVoiceTime(QTimeZone::systemTimeZone()));
    // The owner's menu is compared by action instead of text, since the action is what tells the
    // entries apart in code.
    menu.clear();
    for (const QVariant& m : card.value(QStringLiteral("menu")).toList()) menu << m.toMap().value(QStringLiteral("action")).toString();
    EXPECT_EQ(menu, (QStringList{QStringLiteral("delete")}));
    // Neither administrator nor owner: the menu is an empty list, without a leftover divider.
    EXPECT_TRUE(deviceCardValue(d, false, false).value(QStringLiteral("menu")).toList().isEmpty());
}

// The menu's groups for each role, "|" for a divider: one stands only
// between two groups with entries, so a user's lone "删除设备" has none.
TEST(DeviceCard, MenuDividersStandOnlyBetweenGroups) {
    // The mute entries follow the status bits: status 1 has receive muted and transmit open, so it
    // offers to lift the first and set the second. Model 150 loses its AT entry, yet the middle
    // group keeps "设备配置" and so both dividers stay.
    const struct {
        const char* role;
        bool admin, own;
        int64_t model, status;
        const char* menu;
    } cases[] = {
        {"administrator, AT model, both muted", true, false, 10, 3, "解除禁收,解除禁发,更换群组,|,设备配置,AT 指令,|,删除设备"},
        {"administrator, no AT", true, false, 150, 0, "禁止接收,禁止发送,更换群组,|,设备配置,|,删除设备"},
        {"administrator, own device", true, true, 200, 1, "解除禁收,禁止发送,更换群组,|,设备配置,AT 指令,|,删除设备"},
        {"user, own device", false, true, 10, 3, "删除设备"},
        {"user, another's device", false, false, 10, 0, ""},
    };
    for (const auto& c : cases) {
        PttDevice d = device(1, "BG7ABC", 7, true);
        d.devModel = c.model;
        d.status = c.status;
        QStringList menu;
        for (const QVariant& m : deviceCardValue(d, c.admin, c.own).value(QStringLiteral("menu")).toList()) {
            const QVariantMap e = m.toMap();
            menu << (e.value(QStringLiteral("action")) == QStringLiteral("divider") ? QStringLiteral("|")
                                                                                   : e.value(QStringLiteral("text")).toString());
        }
        EXPECT_EQ(menu.join(QLatin1Char(',')).toStdString(), c.menu) << c.role;
    }
}

// An update field without a value means "unchanged". deviceUpdate compares the form with the
// device passed in, so the same form gives different updates once that device changes.
TEST(DeviceSheet, UpdateArgumentsCarryOnlyWhatChanged) {
    PttDevice d = device(42, "BG7ABC", 7, true, "  Car  ");
    // 6 is 4 + 2. The form knows just the two mute bits, so it rebuilds the status as 2, which
    // differs from 6 and is therefore sent even though nobody touched the form.
    d.status = 6;
    d.groupId = 3;
    d.devModel = 10;
    d.rfType = 5;
    d.priority = 100;
    d.dmrid = QStringLiteral("4601234");

    DeviceForm form = DeviceForm::from(d);
    DeviceUpdate u = deviceUpdate(d, form);
    EXPECT_EQ(u.name, QStringLiteral("Car"));
    EXPECT_EQ(u.status, 2);  // other bits are not carried over
    EXPECT_EQ(u.groupId, std::nullopt);
    EXPECT_EQ(u.dmrid, std::nullopt);

    form.dmrid = QStringLiteral("\t4601234 ");
    form.name = QString();
    form.muteReceive = true;
    form.muteTransmit = true;
    form.priority = 7;
    u = deviceUpdate(d, form);
    EXPECT_EQ(u.dmrid, std::nullopt);  // differs only by blanks
    // An emptied name is a change and is carried as an empty string; it must not be mistaken for a
    // field left alone.
    EXPECT_EQ(u.name, QString());
    EXPECT_EQ(u.status, 3);
    EXPECT_EQ(u.priority, 7);
    // Lifting the receive mute takes 1 off the 3 from before and leaves the transmit bit 2.
    form.muteReceive = false;
    form.dmrid = QString();
    u = deviceUpdate(d, form);
    EXPECT_EQ(u.status, 2);
    EXPECT_EQ(u.dmrid, QString());  // cleared: sent, and the platform reads it as 0
    // Once the stored status is 2 as well, the form's 2 is no change and the field drops out.
    d.status = 2;
    EXPECT_EQ(deviceUpdate(d, form).status, std::nullopt);
}

TEST(DeviceSheet, TrimClampAndDmrIdText) {
    EXPECT_EQ(trimSpacesAndTabs(QStringLiteral(" \tat+ver \t")), QStringLiteral("at+ver"));
    // A newline is neither space nor tab, so it stops the trimming at both ends and the text comes
    // back whole.
    EXPECT_EQ(trimSpacesAndTabs(QStringLiteral("\nx\n")), QStringLiteral("\nx\n"));
    // Priorities are held to 0 through 255: 300 comes down to 255 and -4 goes up to 0.
    EXPECT_EQ(clampPriority(300), 255);
    EXPECT_EQ(clampPriority(-4), 0);
    EXPECT_EQ(clampPriority(17), 17);
    // Empty text is allowed, since it is how an id is cleared, and so is one leading plus sign
    // followed by digits.
    for (const char* ok : {"", "0", "4601234", "+46"}) EXPECT_TRUE(isDmrIdText(QString::fromUtf8(ok))) << ok;
    // The last entry is made of full-width digits. QChar::isDigit would accept them, so the check
    // has to be for ASCII digits.
    for (const char* bad : {"+", "12a", "-5", "1 2", "１２"}) EXPECT_FALSE(isDmrIdText(QString::fromUtf8(bad))) << bad;
}

// rowOf turns a value into its row in the picker, or -1 when no row has it. Type 4 has no row, so
// type 5 sits in row 4: a row number must not be used as a value.
TEST(Sheets, PickerRows) {
    EXPECT_EQ(rowOf(groupTypeOptions(), 7), 7);
    EXPECT_EQ(rowOf(groupTypeOptions(), 10), -1);
    EXPECT_EQ(rowOf(rfTypeOptions(), 4), -1);
    EXPECT_EQ(rowOf(rfTypeOptions(), 5), 4);
    EXPECT_EQ(rowOf(devModelOptions(), 24), -1);
    EXPECT_EQ(devModelOptions().size(), 30);
    // The picker's names must agree with PttGroup::typeNameOf, so that a type added or renamed in
    // one place alone fails here.
    for (const QVariant& row : groupTypeOptions()) {
        const QVariantMap m = row.toMap();
        EXPECT_EQ(m.value(QStringLiteral("name")).toString(), PttGroup::typeNameOf(m.value(QStringLiteral("value")).toLongLong()));
    }
}
