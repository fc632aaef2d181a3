// The device operations and the commands built on them, against the loopback
// platform: the exact bodies sent, the mute bit arithmetic, the read that
// comes before every write, the AT command and the deletion.
#include <gtest/gtest.h>

#include <QJsonArray>
#include <QJsonObject>

#include "support/qt/PlatformDeviceTable.h"
#include "support/qt/PlatformTestPeer.h"
#include "support/qt/PttApiTestSupport.h"

using namespace ptt;
using namespace ptt::test;

namespace {

// Runs the client's device operations against a PlatformTestPeer and checks both the decoded
// outcome and the request bodies the peer recorded. The fixture points the client at the peer and
// gives it a token; a test then scripts a reply for a path, runs the coroutine to its end with
// runTask and reads the recorded requests back. platformDevice and unchangedBody belong together:
// one is what a query returns, the other what an update built from it must send, and with() lays a
// case's changes over either. A scripted reply stays in force until it is replaced, so tests that
// look at single requests clear the records between cases.
const QString kToken = QStringLiteral("tok-Devices-81c0");

// A device as the platform holds it, with every field set.
QJsonObject platformDevice() {
    // Some members change form between reading and writing: dmrid is text here and a number in an
    // update, and chan_name has a gap at index 1 that must survive the trip through a map keyed by
    // index. Status 2 has the transmit mute set and the receive mute clear, so a command that
    // loses either bit shows up.
    return QJsonObject{{"id", 7},
                       {"callsign", "BG0AAA"},
                       {"ssid", 9},
                       {"name", "车台"},
                       {"is_online", true},
                       {"status", 2},
                       {"group_id", 12},
                       {"dev_model", 10},
                       {"rf_type", 5},
                       {"priority", 50},
                       {"dmrid", "4601234"},
                       {"dev_type", 3},
                       {"qth", "OM89"},
                       {"chan_name", QJsonArray{"A", "", "C"}},
                       {"last_voice_end_time", "2024-05-06T07:08:09.123Z"}};
}

// What an update of that device sends when nothing is changed.
QJsonObject unchangedBody() {
    // Bodies are compared as whole objects, so a member too many fails just like a missing one.
    // is_online and last_voice_end_time are read from the platform but must not be sent back. A
    // new member in the update has to be added here and, if it comes from the device, in
    // platformDevice too.
    return QJsonObject{{"id", 7},
                       {"callsign", "BG0AAA"},
                       {"ssid", 9},
                       {"name", "车台"},
                       {"group_id", 12},
                       {"status", 2},
                       {"dev_model", 10},
                       {"dev_type", 3},
                       {"rf_type", 5},
                       {"dmrid", 4601234},
                       {"qth", "OM89"},
                       {"priority", 50},
                       {"chan_name", QJsonArray{"A", "", "C"}}};
}

// Takes the object by value, so the caller's copy is untouched. insert() replaces a member that
// exists and adds one that does not; when a key is listed twice the later value wins, which the
// test of the single-change commands relies on.
QJsonObject with(QJsonObject object, std::initializer_list<std::pair<QString, QJsonValue>> members) {
    for (const auto& [key, value] : members) object.insert(key, value);
    return object;
}

// GoogleTest builds a new fixture for each test, so scripted replies, recorded requests and the
// token never carry over from one test to another.
class DeviceCommands : public ::testing::Test {
protected:
    void SetUp() override {
        // A fatal failure in SetUp keeps the test body from running, so no test goes on without a
        // server to answer it.
        ASSERT_TRUE(peer.isListening());
        api.setServerUrl(peer.origin());
        api.replaceToken(kToken);
    }

    // Returns the bodies of all recorded updates in order. Callers compare the whole list with a
    // list of one, which checks the number of writes together with their content: a repeated or
    // missing update fails as well.
    QList<QJsonValue> updateBodies() const {
        QList<QJsonValue> bodies;
        for (const RecordedRequest& r : peer.requests(QStringLiteral("/device/update"))) bodies.append(r.json());
        return bodies;
    }

    // Declared before api and therefore destroyed after it, so the client is gone before the
    // server it talks to.
    PlatformTestPeer peer;
    PttApiProbe api;
};

TEST_F(DeviceCommands, QueryReadsTheDeviceFromItemsOrData) {
    const auto expected = PttDevice::fromJson(platformDevice());
    struct Case {
        const char* what;
        QJsonValue data;
        bool found;
    };
    // An object under items is read as the device; with items of another kind the reader turns to
    // data itself. A record without an id, empty data, an array or no data at all is not an error
    // here: the call succeeds and holds no device.
    const Case cases[] = {
        {"data is the device", platformDevice(), true},
        {"data holds it under items", QJsonObject{{"items", platformDevice()}}, true},
        {"items of the wrong kind: data itself is read", with(platformDevice(), {{"items", QJsonArray{}}}), true},
        {"items without an id", QJsonObject{{"items", QJsonObject{{"callsign", "BG0AAA"}}}}, false},
        {"empty data", QJsonObject{}, false},
        {"data an array", QJsonArray{platformDevice()}, false},
        {"no data", QJsonValue::Undefined, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        peer.clearRequests();
        peer.setReply(QStringLiteral("/device/query"), PeerReply::success(c.data));
        const auto outcome = runTask(api.getDevice(QStringLiteral("BG0AAA"), 9));
        ASSERT_EQ(describeOutcome(outcome), "ok");
        if (c.found) {
            // outcome.value has two layers: the outer one says that the call returned, the inner
            // optional whether a device was found. One dereference leaves the inner optional,
            // which is compared with the optional from fromJson.
            EXPECT_EQ(*outcome.value, expected);
        } else {
            EXPECT_FALSE(outcome.value->has_value());
        }
        EXPECT_EQ(peer.requests().front().json(), QJsonValue(QJsonObject{{"callsign", "BG0AAA"}, {"ssid", 9}}));
    }
}

TEST_F(DeviceCommands, UpdateSendsTheWholeRecordWithArgumentsOverIt) {
    const PttDevice device = *PttDevice::fromJson(platformDevice());
    // Optional fields are reset, while dmrid is a plain string and is emptied instead. In the
    // body, name and qth become empty strings and dmrid becomes 0, but chan_name is left out
    // altogether.
    PttDevice plain = device;
    plain.name.reset();
    plain.qth.reset();
    plain.chanName.reset();
    plain.dmrid = QString();
    PttDevice oddChannels = device;
    // The key "x" names no array index. Unlike an absent map, which drops chan_name from the body,
    // a map without a usable key sends an empty array.
    oddChannels.chanName = QMap<QString, QString>{{"x", "X"}};

    struct Case {
        const char* what;
        // Held as a function and not as a ready task, so the request goes out only when the loop
        // calls it, after the old records are cleared. The lambdas capture by reference, so the
        // devices above must outlive the table.
        std::function<QCoro::Task<bool>()> call;
        QJsonObject body;
    };
    // After the device the arguments are name, group, status, model, radio type, priority and DMR
    // id. An absent argument keeps the device's own value; one that is given replaces it, even a
    // null QString, which is sent as an empty name. The text "+12" goes out as the number 12.
    const Case cases[] = {
        {"nothing changed", [&] { return api.updateDevice(device); }, unchangedBody()},
        {"every argument given",
         [&] { return api.updateDevice(device, QStringLiteral("新名"), 5, 1, 22, 6, 10, QStringLiteral("+12")); },
         with(unchangedBody(), {{"name", "新名"},
                                {"group_id", 5},
                                {"status", 1},
                                {"dev_model", 22},
                                {"rf_type", 6},
                                {"priority", 10},
                                {"dmrid", 12}})},
        {"an empty name is sent empty", [&] { return api.updateDevice(device, QString()); },
         with(unchangedBody(), {{"name", ""}})},
        {"a DMR id that is no number goes out as 0",
         [&] {
             // The fourth character group hides a letter O, so "46O1" is no decimal number. The
             // six absent arguments before it leave everything but dmrid as in the unchanged body.
             return api.updateDevice(device, std::nullopt, std::nullopt, std::nullopt, std::nullopt, std::nullopt,
                                     std::nullopt, QStringLiteral("46O1"));
         },
         with(unchangedBody(), {{"dmrid", 0}})},
        {"no name, qth, channels or DMR id", [&] { return api.updateDevice(plain); },
         [] {
             // Built in a lambda called on the spot because with() can set members but not remove
             // one.
             QJsonObject body = with(unchangedBody(), {{"name", ""}, {"qth", ""}, {"dmrid", 0}});
             body.remove(QStringLiteral("chan_name"));
             return body;
         }()},
        {"channel names without a number", [&] { return api.updateDevice(oddChannels); },
         with(unchangedBody(), {{"chan_name", QJsonArray{}}})},
    };
    peer.setReply(QStringLiteral("/device/update"), PeerReply::success());
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        peer.clearRequests();
        const auto outcome = runTask(c.call());
        ASSERT_EQ(describeOutcome(outcome), "ok");
        // "ok" only says that the call ended without an error. The bool says whether the platform
        // accepted the write, and a refusal gives false.
        EXPECT_TRUE(*outcome.value);
        EXPECT_EQ(updateBodies(), (QList<QJsonValue>{c.body}));
    }
}

// Each command reads the device afresh and writes it back with exactly one
// value changed; the mute commands keep the other mute bit and drop every
// other bit.
TEST_F(DeviceCommands, CommandsWriteTheFreshRecordWithOneChange) {
    struct Case {
        const char* what;
        int64_t status;  // the platform's status before the command
        std::function<QCoro::Task<bool>()> call;
        std::pair<QString, QJsonValue> change;
    };
    const QString cs = QStringLiteral("BG0AAA");
    // Bit 1 mutes receiving and bit 2 mutes transmitting. Muting receiving on 6 (4+2) keeps the 2,
    // drops the 4 and adds 1, giving 3; muting transmitting on 5 (4+1) keeps the 1 and adds 2,
    // again 3. 252 has neither low bit, so unmuting leaves 0. The last row writes 2 over 2: a
    // command that changes nothing still sends its update. Mind the argument order too: joinGroup
    // takes the group first, changeDeviceGroup takes it last.
    const Case cases[] = {
        {"join", 2, [&] { return api.joinGroup(31, cs, 9); }, {"group_id", 31}},
        {"move", 2, [&] { return api.changeDeviceGroup(cs, 9, 32); }, {"group_id", 32}},
        {"mute receiving on 2", 2, [&] { return api.setDeviceMuteReceive(cs, 9, true); }, {"status", 3}},
        {"unmute receiving on 3", 3, [&] { return api.setDeviceMuteReceive(cs, 9, false); }, {"status", 2}},
        {"mute receiving on 6", 6, [&] { return api.setDeviceMuteReceive(cs, 9, true); }, {"status", 3}},
        {"unmute receiving on 1", 1, [&] { return api.setDeviceMuteReceive(cs, 9, false); }, {"status", 0}},
        {"mute receiving on 0", 0, [&] { return api.setDeviceMuteReceive(cs, 9, true); }, {"status", 1}},
        {"mute transmitting on 1", 1, [&] { return api.setDeviceMuteTransmit(cs, 9, true); }, {"status", 3}},
        {"unmute transmitting on 3", 3, [&] { return api.setDeviceMuteTransmit(cs, 9, false); }, {"status", 1}},
        {"mute transmitting on 5", 5, [&] { return api.setDeviceMuteTransmit(cs, 9, true); }, {"status", 3}},
        {"unmute transmitting on 252", 252, [&] { return api.setDeviceMuteTransmit(cs, 9, false); }, {"status", 0}},
        {"mute transmitting on 2", 2, [&] { return api.setDeviceMuteTransmit(cs, 9, true); }, {"status", 2}},
    };
    peer.setReply(QStringLiteral("/device/update"), PeerReply::success());
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        peer.clearRequests();
        // Scripted anew for each case, because the starting status must come from the platform's
        // answer: the commands get only callsign and ssid. The cast to qint64 picks one QJsonValue
        // constructor where int64_t is a different integer type.
        peer.setReply(QStringLiteral("/device/query"),
                      PeerReply::success(with(platformDevice(), {{"status", static_cast<qint64>(c.status)}})));
        const auto outcome = runTask(c.call());
        ASSERT_EQ(describeOutcome(outcome), "ok");
        EXPECT_TRUE(*outcome.value);
        // One read and one write, no more. The check is fatal because the next lines index into
        // the list.
        ASSERT_EQ(peer.requests().size(), 2);
        EXPECT_EQ(peer.requests()[0].path, QStringLiteral("/device/query"));
        EXPECT_EQ(peer.requests()[0].json(), QJsonValue(QJsonObject{{"callsign", "BG0AAA"}, {"ssid", 9}}));
        // For a mute command the list holds status twice, first the starting value and then the
        // changed one, and the later one wins. For a group change the starting status stays and
        // must be sent back untouched.
        const QJsonObject expected =
            with(unchangedBody(), {{"status", static_cast<qint64>(c.status)}, {c.change.first, c.change.second}});
        EXPECT_EQ(updateBodies(), (QList<QJsonValue>{expected}));
    }
}

// When the read gives no device, nothing is written; when it fails, its
// error ends the command.
TEST_F(DeviceCommands, NoWriteWithoutAFreshRead) {
    // The replies fall into two kinds. A refusal code, missing data, a record without a callsign,
    // HTTP 500 even with a good device inside, a 401 and a bare JSON array all count as "no
    // device", and the command reports its own error. A body that is not JSON and a broken
    // connection keep the error raised while reading or sending.
    const std::pair<PeerReply, const char*> queries[] = {
        {PeerReply::envelope(40400, QJsonValue::Undefined, QStringLiteral("设备不存在")),
         "PttApiError.serverError(获取设备信息失败)"},
        {PeerReply::success(), "PttApiError.serverError(获取设备信息失败)"},
        {PeerReply::success(QJsonObject{{"id", 7}}), "PttApiError.serverError(获取设备信息失败)"},
        {PeerReply::json(QJsonObject{{"code", 20000}, {"data", platformDevice()}}, 500),
         "PttApiError.serverError(获取设备信息失败)"},
        {PeerReply::statusOnly(401), "PttApiError.serverError(获取设备信息失败)"},
        {PeerReply::raw("[]"), "PttApiError.serverError(获取设备信息失败)"},
        {PeerReply::raw("<html>"), "JsonReaderError"},
        {PeerReply::garbage("nonsense\r\n\r\n"), "NetworkTransportError"},
    };
    const QString cs = QStringLiteral("BG0AAA");
    const std::function<QCoro::Task<bool>()> commands[] = {
        [&] { return api.joinGroup(31, cs, 9); },
        [&] { return api.changeDeviceGroup(cs, 9, 31); },
        [&] { return api.setDeviceMuteReceive(cs, 9, true); },
        [&] { return api.setDeviceMuteTransmit(cs, 9, false); },
    };
    // An update would be accepted if it were sent, so the empty update list at the end shows that
    // the commands stopped by themselves.
    peer.setReply(QStringLiteral("/device/update"), PeerReply::success());
    for (const auto& [query, expected] : queries) {
        SCOPED_TRACE(query.body.toStdString());
        peer.setReply(QStringLiteral("/device/query"), query);
        for (const auto& command : commands) {
            EXPECT_EQ(describeOutcome(runTask(command())), expected);
        }
        // The 401 among the replies must not make the client drop its token.
        EXPECT_EQ(api.currentToken(), kToken);
    }
    // Requests are not cleared in this test, so the check covers every reply with every command: 8
    // replies times 4 commands, hence at least 32 queries and not one update.
    EXPECT_TRUE(peer.requests(QStringLiteral("/device/update")).isEmpty());
    // (The transport may repeat a query whose connection broke.)
    EXPECT_GE(peer.requests(QStringLiteral("/device/query")).size(), std::size(queries) * std::size(commands));
}

// Against a platform that keeps its devices, successive commands each start
// from what the previous one wrote.
TEST_F(DeviceCommands, SuccessiveCommandsBuildOnEachOther) {
    // From here the table answers for the peer and keeps what is written. The second device has
    // the same callsign and another ssid, so a command that ignored the ssid would touch the wrong
    // one.
    PlatformDeviceTable devices(peer);
    devices.put(platformDevice());
    devices.put(with(platformDevice(), {{"id", 8}, {"ssid", 10}, {"status", 0}}));
    const QString cs = QStringLiteral("BG0AAA");

    ASSERT_EQ(runTask(api.setDeviceMuteReceive(cs, 9, true)).value, true);    // 2 -> 3
    ASSERT_EQ(runTask(api.setDeviceMuteTransmit(cs, 9, false)).value, true);  // 3 -> 1
    ASSERT_EQ(runTask(api.joinGroup(40, cs, 9)).value, true);
    // The status left by the two mute commands must outlive the group change, since joinGroup
    // sends the whole record back.
    EXPECT_EQ(devices.get(cs, 9)->value("status").toInteger(), 1);
    EXPECT_EQ(devices.get(cs, 9)->value("group_id").toInteger(), 40);
    EXPECT_EQ(devices.get(cs, 10)->value("status").toInteger(), 0);

    // Reads the result by another route: only the device with ssid 9 was moved, so group 40 holds
    // one device, and its status 1 decodes to receiving muted and transmitting open.
    const auto group = runTask(api.getGroupDetail(40));
    ASSERT_EQ(describeOutcome(group), "ok");
    ASSERT_EQ(group.value->devices.size(), 1);
    EXPECT_EQ(group.value->devices.front().status, 1);
    EXPECT_TRUE(group.value->devices.front().isMuteReceive());
    EXPECT_FALSE(group.value->devices.front().isMuteTransmit());

    // A refused write is a false flag and changes nothing.
    devices.setUpdateCode(40300);
    // The command runs twice: once to see that a refusal is not an error, once to see that its
    // flag is false.
    EXPECT_EQ(describeOutcome(runTask(api.changeDeviceGroup(cs, 10, 40))), "ok");
    EXPECT_EQ(runTask(api.changeDeviceGroup(cs, 10, 40)).value, false);
    EXPECT_EQ(devices.get(cs, 10)->value("group_id").toInteger(), 12);

    // A device the platform does not know.
    EXPECT_EQ(describeOutcome(runTask(api.joinGroup(40, QStringLiteral("BG9ZZZ"), 1))),
              "PttApiError.serverError(获取设备信息失败)");

    // The update refusal is still in force, yet reads go on working, and the failed join of an
    // unknown device has added no record.
    const auto mine = runTask(api.getMyDevices());
    ASSERT_EQ(describeOutcome(mine), "ok");
    EXPECT_EQ(mine.value->size(), 2);
}

TEST_F(DeviceCommands, ATCommandAnswers) {
    // The answer is the first text found: response inside data, then the envelope's message, then
    // "OK". An empty response is still a text and is returned as it is, while the number 23 is not
    // and gives way to "done". In the fourth row data is an array and the message a number, so
    // "OK" remains. The 60204 envelope, which has neither, yields "OK" as well.
    const std::pair<PeerReply, const char*> replies[] = {
        {PeerReply::envelope(20000, QJsonObject{{"response", "+CSQ: 23"}}, QStringLiteral("done")), "+CSQ: 23"},
        {PeerReply::envelope(20000, QJsonValue::Undefined, QStringLiteral("done")), "done"},
        {PeerReply::envelope(20000, QJsonObject{{"response", 23}}, QStringLiteral("done")), "done"},
        {PeerReply::envelope(20000, QJsonArray{"+CSQ"}, 5), "OK"},
        {PeerReply::envelope(60204), "OK"},
        {PeerReply::envelope(20000, QJsonObject{{"response", ""}}), ""},
    };
    for (const auto& [reply, answer] : replies) {
        peer.clearRequests();
        peer.setReply(QStringLiteral("/device/at"), reply);
        // The leading space and the closing carriage return must reach the platform as typed; the
        // command is not trimmed.
        const auto outcome = runTask(api.sendATCommand(QStringLiteral("BG0AAA"), 9, QStringLiteral(" AT+CSQ\r")));
        ASSERT_EQ(describeOutcome(outcome), "ok") << reply.body.toStdString();
        EXPECT_EQ(*outcome.value, QString::fromUtf8(answer)) << reply.body.toStdString();
        EXPECT_EQ(peer.requests().front().json(),
                  QJsonValue(QJsonObject{{"callsign", "BG0AAA"}, {"ssid", 9}, {"command", " AT+CSQ\r"}}));
    }
}

TEST_F(DeviceCommands, DeletionSendsFiveMembersOfTheDevice) {
    PttDevice device = *PttDevice::fromJson(platformDevice());
    PttDevice unnamed = device;
    unnamed.name.reset();
    unnamed.status = 3;
    // The values come from the record passed in, as the changed status 3 shows. The first request
    // recorded is the deletion itself, so no query comes before it. An absent name is sent as an
    // empty string, not left out.
    const std::pair<PttDevice, QJsonObject> cases[] = {
        {device, QJsonObject{{"id", 7}, {"callsign", "BG0AAA"}, {"ssid", 9}, {"name", "车台"}, {"status", 2}}},
        {unnamed, QJsonObject{{"id", 7}, {"callsign", "BG0AAA"}, {"ssid", 9}, {"name", ""}, {"status", 3}}},
    };
    peer.setReply(QStringLiteral("/device/delete"), PeerReply::success());
    for (const auto& [d, body] : cases) {
        peer.clearRequests();
        EXPECT_EQ(runTask(api.deleteDevice(d)).value, true);
        EXPECT_EQ(peer.requests().front().json(), QJsonValue(body));
    }
}

TEST_F(DeviceCommands, MyDevicesKeepThePlatformOrder) {
    QJsonArray rows;
    // The ids 30, 10, 20 are in no sorted order and 10 is offline, so sorting by id or putting
    // online devices first would both change the result.
    for (int id : {30, 10, 20}) rows.append(with(platformDevice(), {{"id", id}, {"is_online", id != 10}}));
    peer.setReply(QStringLiteral("/device/mydevlist"), PeerReply::success(rows));
    const auto outcome = runTask(api.getMyDevices());
    ASSERT_EQ(describeOutcome(outcome), "ok");
    QList<int64_t> ids;
    for (const PttDevice& d : *outcome.value) ids.append(d.id);
    EXPECT_EQ(ids, (QList<int64_t>{30, 10, 20}));
    // The list takes no parameters, but the request still carries an empty JSON object, not an
    // empty body.
    EXPECT_EQ(peer.requests().front().body, "{}");
}

}  // namespace
