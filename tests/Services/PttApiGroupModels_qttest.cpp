// The group and device records as read from the platform's JSON, their code
// tables and derived texts, and the request bodies built from them.
#include <gtest/gtest.h>

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSet>

#include <vector>

#include "PTTInfra/Services/PttApiGroupModels.h"
#include "PTTInfra/Services/PttApiGroupWire.h"

using namespace ptt;

namespace {

// Feeds JSON literals to the readers of PttGroup and PttDevice and compares whole records, so one
// wrong field anywhere fails the case. parse turns a literal into an object and fromJson turns
// that into a record, or into nothing when the id or the name or callsign is missing or of the
// wrong kind. Other tests fill records directly to check names, icons, flags and times, and the
// last one checks the number and channel conversions in apiwire. Comparing whole records leans on
// operator==, which for groups is itself tested field by field. Nothing here uses a network or
// shared state.
QJsonObject parse(const char* text) {
    QJsonParseError error{};
    const QJsonDocument document = QJsonDocument::fromJson(QByteArray(text), &error);
    // A broken literal gives an empty object, which the readers reject just like a record without
    // an id. Without this check a typing error in a row that expects no record would pass
    // unnoticed.
    EXPECT_EQ(error.error, QJsonParseError::NoError) << text;
    return document.object();
}

// --- Groups -----------------------------------------------------------------

TEST(GroupRecord, FieldsDefaultsAndRejectedObjects) {
    struct Case {
        const char* json;
        std::optional<PttGroup> expected;
    };
    // Starting point for the expected groups: type 0 and whatever make() leaves by default.
    // Members missing from a row's JSON must read as these same values.
    auto group = [](int64_t id, const char* name) { return PttGroup::make(id, QString::fromUtf8(name), 0, {}); };
    // Every member is set to something other than its default. The row also shows the sources:
    // note wins over description, callsign fills owerCallsign, and the number 1 counts as true for
    // is_default.
    PttGroup full = group(12, "中继");
    full.type = 1;
    full.memberCount = 9;
    full.onlineCount = 3;
    full.description = QStringLiteral("note");
    full.isDefault = true;
    full.password = QStringLiteral("pw");
    full.status = 2;
    full.allowCallsignSsid = QStringList{QStringLiteral("BG0AAA-7")};
    full.owerId = 5;
    full.owerCallsign = QStringLiteral("BG0OWN");
    PttGroup defaultGroup = group(0, "大厅");
    defaultGroup.isDefault = true;
    PttGroup described = group(3, "x");
    described.description = QStringLiteral("from description");
    // Only the type differs from the defaults, although its row names many members. 2.0 is
    // accepted as 2, while a text status, a numeric password, a text ower_id, a numeric callsign
    // and is_default 2 are ignored. The callsign list is dropped whole because one of its elements
    // is a number.
    PttGroup loose = group(4, "y");
    loose.type = 2;

    // A group needs a whole-number id and a name. The id "5" is text, 5.5 is not whole and 1e30
    // does not fit into int64_t; each of them rejects the whole record, whereas a bad optional
    // member only loses its own value.
    const Case cases[] = {
        {R"({"id":12,"name":"中继","type":1,"online_dev_number":3,"total_dev_number":9,"note":"note",
             "description":"other","is_default":1,"password":"pw","status":2,
             "allow_callsign_ssid":["BG0AAA-7"],"ower_id":5,"callsign":"BG0OWN"})",
         full},
        // Group 0 is the default one unless the platform says otherwise.
        {R"({"id":0,"name":"大厅"})", defaultGroup},
        {R"({"id":0,"name":"大厅","is_default":false})", group(0, "大厅")},
        {R"({"id":3,"name":"x","note":null,"description":"from description"})", described},
        // Values of the wrong kind read as absent; 2.0 is a whole number.
        {R"({"id":4.0,"name":"y","type":2.0,"status":"2","password":5,"allow_callsign_ssid":["a",1],
             "ower_id":"5","callsign":7,"is_default":2})",
         loose},
        {R"({"id":5})", std::nullopt},
        {R"({"id":"5","name":"z"})", std::nullopt},
        {R"({"id":5.5,"name":"z"})", std::nullopt},
        {R"({"id":1e30,"name":"z"})", std::nullopt},
        {R"({"name":"z"})", std::nullopt},
        {R"({})", std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.json);
        EXPECT_EQ(PttGroup::fromJson(parse(c.json)), c.expected);
    }
}

TEST(GroupRecord, MemberCountsTakeTheFirstRuleThatApplies) {
    struct Case {
        const char* members;
        int64_t online;
        int64_t total;
    };
    // The rules are tried in order: both numbers, then devmap, then devlist, then 0 and 0. In the
    // second row the total is missing, so the map counts: a and b are online, c has no flag,
    // giving 2 of 3. In the third the total is text, so the list of two ids gives 0 online of 2.
    // An empty map still applies and hides the list behind it. A list with an element that is not
    // a number, or a list that is an object, gives no count.
    const Case cases[] = {
        {R"("online_dev_number":3,"total_dev_number":9)", 3, 9},
        // One number alone is not enough: the device map decides.
        {R"("online_dev_number":3,"devmap":{"a":{"is_online":true},"b":{"is_online":1},"c":{}})", 2, 3},
        {R"("online_dev_number":3,"total_dev_number":"9","devlist":[5,6])", 0, 2},
        {R"("devmap":{"a":{"is_online":true},"b":{"is_online":true},"c":{"is_online":false}})", 2, 3},
        {R"("devmap":{"a":{"is_online":"true"},"b":{"is_online":2}})", 0, 2},
        // A map with one value that is no object is passed over.
        {R"("devmap":{"a":{"is_online":true},"b":5},"devlist":[1,2,3])", 0, 3},
        {R"("devmap":{},"devlist":[1,2,3])", 0, 0},
        {R"("devlist":[5,6])", 0, 2},
        {R"("devlist":[5.0,6])", 0, 2},
        {R"("devlist":[5,"6"])", 0, 0},
        {R"("devlist":{"a":5})", 0, 0},
        {R"("online_dev_number":1.5,"total_dev_number":2)", 0, 0},
        {"", 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.members);
        // The comma is added only when there are members; an empty literal starts with its
        // terminating zero, so *c.members is false.
        std::string json = std::string(R"({"id":1,"name":"g")") + (*c.members ? "," : "") + c.members + "}";
        const auto group = PttGroup::fromJson(parse(json.c_str()));
        ASSERT_TRUE(group.has_value());
        EXPECT_EQ(group->onlineCount, c.online);
        EXPECT_EQ(group->memberCount, c.total);
        // Follows the online count alone: a group with members but nobody online gives false.
        EXPECT_EQ(group->hasOnlineMembers(), c.online > 0);
    }
}

TEST(GroupRecord, TypeNamesIconsAndKinds) {
    struct Case {
        int64_t type;
        const char* name;
        const char* icon;
    };
    // The codes are not contiguous: 9, 11 and 99 have no name, and 100 does. An unnamed code shows
    // its number in the text, so 9 reads as 未知(9), and all unnamed codes share the question mark
    // icon.
    const Case cases[] = {
        {0, "公共房间", "antenna.radiowaves.left.and.right"},
        {1, "中继互联", "point.3.connected.trianglepath.dotted"},
        {2, "设备互联", "cable.connector"},
        {3, "守听", "headphones"},
        {4, "数模互联", "waveform.and.magnifyingglass"},
        {5, "俱乐部", "star.fill"},
        {6, "车友会", "car.fill"},
        {7, "会议组", "person.3.fill"},
        {8, "私人房间", "lock.fill"},
        {9, "未知(9)", "questionmark.circle"},
        {10, "全双工", "person.wave.2.fill"},
        {11, "未知(11)", "questionmark.circle"},
        {99, "未知(99)", "questionmark.circle"},
        {100, "其他", "ellipsis.circle"},
        {-1, "未知(-1)", "questionmark.circle"},
    };
    for (const Case& c : cases) {
        const PttGroup group = PttGroup::make(1, QStringLiteral("g"), c.type, {});
        EXPECT_EQ(group.typeName(), QString::fromUtf8(c.name)) << c.type;
        EXPECT_EQ(group.typeIcon(), QString::fromUtf8(c.icon)) << c.type;
        // Each of these flags holds for one code only, 7 and 10, so no group is both.
        EXPECT_EQ(group.isConferenceMode(), c.type == 7) << c.type;
        EXPECT_EQ(group.isFullDuplexSFU(), c.type == 10) << c.type;
    }
}

TEST(GroupRecord, EveryFieldTakesPartInEqualityAndHash) {
    // Each member that a change below resets or empties has a value here, otherwise that change
    // would do nothing and the comparison would fail. is_default is not given, and with id 1 it
    // reads as false, so setting it to true is a change.
    const auto base =
        PttGroup::fromJson(parse(R"({"id":1,"name":"g","type":1,"online_dev_number":1,"total_dev_number":2,"note":"n",
                  "password":"p","status":1,"allow_callsign_ssid":["a"],"ower_id":3,"callsign":"c"})"));
    ASSERT_TRUE(base.has_value());
    // One change for each field. A field added to PttGroup needs a line here, or nothing shows
    // when it is missing from the comparison or the hash.
    const std::function<void(PttGroup&)> changes[] = {
        [](PttGroup& g) { g.id = 2; },           [](PttGroup& g) { g.name = QStringLiteral("h"); },
        [](PttGroup& g) { g.type = 2; },         [](PttGroup& g) { g.memberCount = 3; },
        [](PttGroup& g) { g.onlineCount = 2; },  [](PttGroup& g) { g.description.reset(); },
        [](PttGroup& g) { g.isDefault = true; }, [](PttGroup& g) { g.password = QString(); },
        [](PttGroup& g) { g.status = 0; },       [](PttGroup& g) { g.allowCallsignSsid = QStringList{}; },
        [](PttGroup& g) { g.owerId.reset(); },   [](PttGroup& g) { g.owerCallsign = QStringLiteral("d"); },
    };
    // Starts with the hash of the unchanged group, so a changed copy whose field is not hashed
    // adds nothing to the set. Twelve changes give at most 13 values; the check below asks for at
    // least 11 and so tolerates two collisions.
    QSet<size_t> hashes{qHash(*base)};
    for (size_t i = 0; i < std::size(changes); ++i) {
        PttGroup changed = *base;
        changes[i](changed);
        EXPECT_NE(changed, *base) << "field " << i;
        hashes.insert(qHash(changed));
    }
    // Not a promise of the hash, but twelve collisions out of thirteen
    // would mean fields are left out of it.
    EXPECT_GT(hashes.size(), 10);
    // Equal groups must hash equally, or QSet and the standard unordered containers could not find
    // them again.
    const PttGroup copy = *base;
    EXPECT_EQ(qHash(copy), qHash(*base));
    EXPECT_EQ(std::hash<PttGroup>{}(copy), std::hash<PttGroup>{}(*base));
}

// --- Devices ------------------------------------------------------------------

TEST(DeviceRecord, FieldsDefaultsAndRejectedObjects) {
    // The channel map is taken as it stands, including the key "x" that is no number; only the
    // request body later leaves such keys out.
    const auto full = PttDevice::fromJson(parse(
        R"({"id":7,"callsign":"BG0AAA","ssid":9,"name":"车台","is_online":true,"status":3,"group_id":12,
            "dev_model":10,"rf_type":5,"priority":50,"dmrid":"4601234","dev_type":2,"qth":"OM89",
            "chan_name":{"1":"CH1","x":"X"},"last_voice_end_time":"2024-05-06T07:08:09.123Z"})"));
    ASSERT_TRUE(full.has_value());
    PttDevice expected;
    expected.id = 7;
    expected.callsign = QStringLiteral("BG0AAA");
    expected.ssid = 9;
    expected.name = QStringLiteral("车台");
    expected.isOnline = true;
    expected.status = 3;
    expected.groupId = 12;
    expected.devModel = 10;
    expected.rfType = 5;
    expected.priority = 50;
    expected.dmrid = QStringLiteral("4601234");
    expected.devType = 2;
    expected.qth = QStringLiteral("OM89");
    expected.chanName = QMap<QString, QString>{{"1", "CH1"}, {"x", "X"}};
    expected.lastVoiceEndTime = QStringLiteral("2024-05-06T07:08:09.123Z");
    EXPECT_EQ(*full, expected);

    // id and callsign are enough for a record; everything else falls back to the member defaults.
    const auto bare = PttDevice::fromJson(parse(R"({"id":7,"callsign":"BG0AAA"})"));
    ASSERT_TRUE(bare.has_value());
    PttDevice defaults;
    defaults.id = 7;
    defaults.callsign = QStringLiteral("BG0AAA");
    EXPECT_EQ(*bare, defaults);
    // Stated as values because the comparison above would still hold if the default inside
    // PttDevice changed. Priority is the one to watch: an absent one reads as 100, not 0.
    EXPECT_EQ(bare->priority, 100);
    EXPECT_EQ(bare->dmrid, QString());

    // Each optional member is present but of the wrong kind, and the record must equal one where
    // they are absent. Text is not converted to a number, so "50" leaves the priority at 100, and
    // 1.5 is no group id.
    const auto wrongKinds = PttDevice::fromJson(parse(
        R"({"id":7,"callsign":"C","ssid":"9","name":5,"status":"3","group_id":1.5,"dev_model":null,
            "rf_type":true,"priority":"50","dev_type":[],"qth":1,"last_voice_end_time":5})"));
    ASSERT_TRUE(wrongKinds.has_value());
    defaults.callsign = QStringLiteral("C");
    EXPECT_EQ(*wrongKinds, defaults);

    // Either required member missing or of the wrong kind rejects the record; there is no partly
    // filled device.
    for (const char* rejected : {R"({"id":7})", R"({"callsign":"C"})", R"({"id":"7","callsign":"C"})",
                                 R"({"id":7,"callsign":7})", R"({"id":7.5,"callsign":"C"})", "{}"}) {
        EXPECT_FALSE(PttDevice::fromJson(parse(rejected)).has_value()) << rejected;
    }
}

TEST(DeviceRecord, OnlineFlagDmridAndChannelNames) {
    struct Case {
        const char* members;
        // is_online decides when it is a boolean or the number 0 or 1. Otherwise the device is
        // online exactly when status is the number 0, so {"status":0} alone is online, the text
        // "0" is not, and a record with neither member is offline.
        bool online;
        // A whole number becomes its decimal text, so 12345.0 reads as "12345", and -7 keeps its
        // sign. Text is kept unchanged, which saves the leading zeros of "0046". A fraction or
        // null reads as an empty string.
        const char* dmrid;
        // An array becomes a map from index to name without the empty entries: ["A","","C"] gives
        // "0" and "2", so the positions can be rebuilt. An object keeps its keys and even its
        // empty values. One entry that is no text discards everything, and when nothing remains
        // the value is absent, never an empty map.
        std::optional<QMap<QString, QString>> channels;
    };
    using Map = QMap<QString, QString>;
    const Case cases[] = {
        {R"("status":0)", true, "", std::nullopt},
        {R"("status":0.0)", true, "", std::nullopt},
        {R"("status":2)", false, "", std::nullopt},
        {R"("status":"0")", false, "", std::nullopt},
        {"", false, "", std::nullopt},
        {R"("status":0,"is_online":false)", false, "", std::nullopt},
        {R"("status":0,"is_online":0)", false, "", std::nullopt},
        {R"("status":2,"is_online":1)", true, "", std::nullopt},
        // A flag of another kind does not count: the status decides.
        {R"("status":0,"is_online":"false")", true, "", std::nullopt},
        {R"("status":2,"is_online":2)", false, "", std::nullopt},
        {R"("dmrid":12345)", false, "12345", std::nullopt},
        {R"("dmrid":12345.0)", false, "12345", std::nullopt},
        {R"("dmrid":-7)", false, "-7", std::nullopt},
        {R"("dmrid":"0046")", false, "0046", std::nullopt},
        {R"("dmrid":12.5)", false, "", std::nullopt},
        {R"("dmrid":null)", false, "", std::nullopt},
        {R"("chan_name":["","CH2",""])", false, "", Map{{"1", "CH2"}}},
        {R"("chan_name":["A","","C"])", false, "", Map{{"0", "A"}, {"2", "C"}}},
        {R"("chan_name":["",""])", false, "", std::nullopt},
        {R"("chan_name":[1,2])", false, "", std::nullopt},
        {R"("chan_name":["A",2])", false, "", std::nullopt},
        {R"("chan_name":{})", false, "", std::nullopt},
        {R"("chan_name":{"3":"C","a":""})", false, "", Map{{"3", "C"}, {"a", ""}}},
        {R"("chan_name":{"3":"C","4":5})", false, "", std::nullopt},
        {R"("chan_name":"CH1")", false, "", std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.members);
        std::string json = std::string(R"({"id":1,"callsign":"C")") + (*c.members ? "," : "") + c.members + "}";
        const auto device = PttDevice::fromJson(parse(json.c_str()));
        ASSERT_TRUE(device.has_value());
        EXPECT_EQ(device->isOnline, c.online);
        EXPECT_EQ(device->dmrid, QString::fromUtf8(c.dmrid));
        EXPECT_EQ(device->chanName, c.channels);
    }
}

TEST(DeviceRecord, ModelNamesAndIcons) {
    // Codes without a name show the number in the fallback text, as 24, 26, 103 and -1 do. Code 0
    // is different: it has a name of its own, which means "unknown".
    const std::pair<int64_t, const char*> names[] = {
        {0, "未知"},        {1, "KZV-2100"},      {2, "KZV-2200"},     {3, "KZV-2300"},     {4, "win-PC"},
        {5, "IOS"},         {6, "Android"},       {7, "树莓派"},       {8, "KZV-2600"},     {9, "QX-3188"},
        {10, "KZV-7100"},   {11, "KZV-FT891"},    {12, "KZV-TS480"},   {13, "KZV-IC2720"},  {14, "KZV-2730"},
        {15, "KZV-FT7900"}, {16, "KZV-V71/D710"}, {17, "KZV-3100"},    {18, "KZV-8100-HF"}, {19, "DR-635"},
        {20, "FTM-300D"},   {21, "FTM-400D"},     {22, "ESP32"},       {23, "MMDVM"},       {24, "其他(24)"},
        {25, "4G便携"},     {26, "其他(26)"},     {100, "微信小程序"}, {101, "安卓APP"},    {102, "苹果APP"},
        {103, "其他(103)"}, {106, "救援APP"},     {200, "KZV-Server"}, {-1, "其他(-1)"},
    };
    for (const auto& [code, name] : names) EXPECT_EQ(PttDevice::devModelNameOf(code), QString::fromUtf8(name)) << code;

    // The edit screen offers exactly the named models, in table order.
    QList<int64_t> named;
    for (const auto& [code, name] : names) {
        // The prefix includes the bracket and so matches only the fallback. Code 0 therefore stays
        // in the list, and knownDevModels() must offer it as well.
        if (!PttDevice::devModelNameOf(code).startsWith(QStringLiteral("其他("))) named.append(code);
    }
    // Makes the comparison independent of the row order above; knownDevModels() must come in
    // ascending order.
    std::sort(named.begin(), named.end());
    EXPECT_EQ(PttDevice::knownDevModels(), named);

    // The antenna in the last row is the fallback for unnamed codes and also the icon of several
    // named models, such as 1 and 14. An antenna therefore does not tell that a model is unknown.
    const std::pair<std::vector<int64_t>, const char*> icons[] = {
        {{4}, "desktopcomputer"},
        {{5, 102}, "iphone"},
        {{6, 101}, "candybarphone"},
        {{7}, "cpu"},
        {{9}, "car.fill"},
        {{10}, "radio"},
        {{11, 12, 13, 15, 16, 19, 20, 21}, "car.rear.road.lane"},
        {{18}, "dot.radiowaves.right"},
        {{22}, "cpu.fill"},
        {{23}, "waveform.badge.mic"},
        {{25}, "radio.fill"},
        {{100}, "message.fill"},
        {{106}, "cross.circle.fill"},
        {{200}, "server.rack"},
        {{0, 1, 2, 3, 8, 14, 17, 24, 103, 300, -1}, "antenna.radiowaves.left.and.right"},
    };
    for (const auto& [codes, icon] : icons) {
        for (int64_t code : codes) EXPECT_EQ(PttDevice::devModelIconOf(code), QString::fromUtf8(icon)) << code;
    }
}

TEST(DeviceRecord, RadioModuleStatusAndDisplayTexts) {
    // 4 is a gap between named codes and reads as unknown, like 8 and -1. 7 is a real entry
    // meaning "other", with a text of its own.
    const std::pair<int64_t, const char*> modules[] = {
        {0, "无射频"}, {1, "1W模块"}, {2, "2W模块"}, {3, "Moto3188/3688"}, {4, "未知"},
        {5, "Yaesu"},  {6, "ICOM"},   {7, "其它"},   {8, "未知"},          {-1, "未知"},
    };
    for (const auto& [code, name] : modules) EXPECT_EQ(PttDevice::rfTypeNameOf(code), QString::fromUtf8(name)) << code;

    struct StatusCase {
        int64_t status;
        const char* text;
        bool muteReceive;
        bool muteTransmit;
    };
    // The flags come from single bits, not from comparing the whole number: 4 has neither low bit
    // and reads as normal, while 7 (4+2+1) has both and reads like 3. When both are set, the
    // receive text comes first.
    const StatusCase statuses[] = {
        {0, "正常", false, false},     {1, "禁收", true, false},  {2, "禁发", false, true},
        {3, "禁收, 禁发", true, true}, {4, "正常", false, false}, {7, "禁收, 禁发", true, true},
    };
    for (const StatusCase& c : statuses) {
        PttDevice device;
        device.status = c.status;
        EXPECT_EQ(device.statusText(), QString::fromUtf8(c.text)) << c.status;
        EXPECT_EQ(device.isMuteReceive(), c.muteReceive) << c.status;
        EXPECT_EQ(device.isMuteTransmit(), c.muteTransmit) << c.status;
    }

    // The name is set to show that it is not used: the text is the callsign, a hyphen and the
    // ssid.
    PttDevice device;
    device.callsign = QStringLiteral("BG0AAA");
    device.ssid = 7;
    device.name = QStringLiteral("车台");
    EXPECT_EQ(device.displayName(), QStringLiteral("BG0AAA-7"));
}

TEST(DeviceRecord, LastVoiceTime) {
    // A fixed offset handed to the formatter keeps the expected times independent of the machine's
    // own time zone.
    const QTimeZone utcPlus8(8 * 3600);
    struct Case {
        std::optional<QString> stamp;
        std::optional<QString> shown;
    };
    // The moment is converted to the given zone and shown without seconds: 07:08 UTC becomes
    // 15:08, and 20:30 on 31 December becomes 04:30 on 1 January. With offset -02:30, 07:08 is
    // 09:38 UTC and so 17:38. Month and day have no leading zero, the hour does. One to nine
    // fraction digits are accepted. The two stamps at the start of year 1 show nothing, whatever
    // their zone.
    const Case cases[] = {
        {std::nullopt, std::nullopt},
        {QStringLiteral("0001-01-01T00:00:00Z"), std::nullopt},
        {QStringLiteral("0001-01-01T00:00:00.000+08:00"), std::nullopt},
        {QStringLiteral("2024-05-06T07:08:09.123Z"), QStringLiteral("5/6 15:08")},
        {QStringLiteral("2024-05-06T07:08:09.1Z"), QStringLiteral("5/6 15:08")},
        {QStringLiteral("2024-05-06T07:08:09.123456789Z"), QStringLiteral("5/6 15:08")},
        {QStringLiteral("2024-12-31T20:30:00.000Z"), QStringLiteral("1/1 04:30")},
        {QStringLiteral("2024-05-06T23:08:09.500+08:00"), QStringLiteral("5/6 23:08")},
        {QStringLiteral("2024-05-06T07:08:09.500-02:30"), QStringLiteral("5/6 17:38")},
        // Not an internet date-time with a fraction: shown as received.
        {QStringLiteral("2024-05-06T07:08:09Z"), QStringLiteral("2024-05-06T07:08:09Z")},
        {QStringLiteral("2024-05-06T07:08:09.123"), QStringLiteral("2024-05-06T07:08:09.123")},
        {QStringLiteral("2024-05-06 07:08:09.123Z"), QStringLiteral("2024-05-06 07:08:09.123Z")},
        {QStringLiteral("2024-05-06T07:08:09.123+0800"), QStringLiteral("2024-05-06T07:08:09.123+0800")},
        {QStringLiteral("2024-02-30T07:08:09.123Z"), QStringLiteral("2024-02-30T07:08:09.123Z")},
        {QStringLiteral("2024-05-06T24:08:09.123Z"), QStringLiteral("2024-05-06T24:08:09.123Z")},
        {QStringLiteral("2024-05-06T07:08:09.Z"), QStringLiteral("2024-05-06T07:08:09.Z")},
        {QStringLiteral("2024-05-06T07:08:09.123Zjunk"), QStringLiteral("2024-05-06T07:08:09.123Zjunk")},
        {QStringLiteral("昨天"), QStringLiteral("昨天")},
        {QString(), QString()},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.stamp.value_or(QStringLiteral("<none>")).toStdString());
        PttDevice device;
        // An absent stamp gives no text, while an empty one gives an empty text; the optional
        // keeps the two apart.
        device.lastVoiceEndTime = c.stamp;
        EXPECT_EQ(device.formattedLastVoiceTime(utcPlus8), c.shown);
    }
}

// --- Request bodies -------------------------------------------------------------

TEST(DeviceBodies, DecimalIntegersAndChannelArrays) {
    // One sign and leading zeros are allowed, and "0046" is decimal 46, not octal. Both ends of
    // the int64_t range are accepted, and one step beyond either is refused, not wrapped or
    // clamped. Spaces, exponents, fractions and digits outside ASCII are refused as well, so text
    // must be trimmed before it gets here if that is wanted.
    const std::pair<const char*, std::optional<int64_t>> numbers[] = {
        {"12", 12},
        {"+12", 12},
        {"-12", -12},
        {"0046", 46},
        {"9223372036854775807", INT64_MAX},
        {"-9223372036854775808", INT64_MIN},
        {"9223372036854775808", std::nullopt},
        {"-9223372036854775809", std::nullopt},
        {"", std::nullopt},
        {"+", std::nullopt},
        {"-", std::nullopt},
        {" 12", std::nullopt},
        {"12 ", std::nullopt},
        {"1e3", std::nullopt},
        {"12.0", std::nullopt},
        {"+-1", std::nullopt},
        {"٣", std::nullopt},  // an Arabic-Indic digit
    };
    for (const auto& [text, value] : numbers)
        EXPECT_EQ(apiwire::decimalInteger(QString::fromUtf8(text)), value) << text;

    using Map = QMap<QString, QString>;
    // The array is as long as the highest usable index plus one, with empty strings in the gaps:
    // keys 0 and 2 give three entries. Keys are read as signed decimals, so "+1" lands at index 1.
    // Index 65535 is still accepted, while 99999999999 is left out, so a stray key cannot demand
    // an array of that size.
    const std::pair<Map, QStringList> arrays[] = {
        {Map{{"0", "A"}, {"2", "C"}}, QStringList{"A", "", "C"}},
        {Map{{"x", "X"}}, QStringList{}},
        {Map{{"+1", "B"}, {"x", "X"}}, QStringList{"", "B"}},
        // Keys with no place in an array are left out.
        {Map{{"-1", "N"}, {"1", "B"}}, QStringList{"", "B"}},
        {Map{{"99999999999", "far"}, {"0", "A"}}, QStringList{"A"}},
        {Map{{"65535", "last"}},
         [] {
             // Holds 65536 null strings. QString treats null and empty as equal, so these match
             // the gaps whichever of the two they are filled with.
             QStringList list(65536);
             list.back() = QStringLiteral("last");
             return list;
         }()},
    };
    for (const auto& [names, expected] : arrays)
        EXPECT_EQ(apiwire::channelNameArray(names), expected) << names.keys().join(",").toStdString();
}

}  // namespace
