// The group and device operations against the loopback platform: the rules
// each operation has for the status it accepts, where its rows are and what
// a refused reply gives, driven from one table of cases per rule; then the
// group operations' own bodies and results.
#include <gtest/gtest.h>

#include <QJsonArray>
#include <QJsonObject>

#include <functional>
#include <string>

#include "support/qt/PlatformTestPeer.h"
#include "support/qt/PttApiTestSupport.h"

using namespace ptt;
using namespace ptt::test;

namespace {

const QString kToken = QStringLiteral("tok-Groups-3f9a");

// A row that reads both as a group and as a device.
QJsonObject row(int id, bool online = true) {
    return QJsonObject{{"id", id},
                       {"name", QStringLiteral("row %1").arg(id)},
                       {"callsign", "BG0AAA"},
                       {"ssid", id},
                       {"is_online", online}};
}

QJsonObject knownDevice() {
    return QJsonObject{{"id", 7}, {"callsign", "BG0AAA"}, {"ssid", 7}, {"status", 2}, {"group_id", 1}};
}

template <typename T, typename Summary>
std::string summarize(const TaskOutcome<T>& outcome, Summary summary) {
    if (!outcome.succeeded()) return describeOutcome(outcome);
    return summary(*outcome.value);
}

// One operation of the client as the rule tables see it: the path whose reply
// the case scripts, and the outcome as a short text ("rows 2", "true", "ok",
// "none", or the error).
struct Operation {
    const char* name;
    QString path;
    std::function<std::string(PttApiService&)> run;
    // For the read-modify-write commands: the device query answers first.
    bool readsDevice = false;
};

std::string rowCount(qsizetype n) {
    return "rows " + std::to_string(n);
}

const QList<Operation>& operations() {
    static const QList<Operation> all = [] {
        PttDevice device = *PttDevice::fromJson(knownDevice());
        PttGroup group = PttGroup::make(3, QStringLiteral("g"), 0, {});
        auto flag = [](bool b) { return std::string(b ? "true" : "false"); };
        return QList<Operation>{
            {"getGroups", "/group/list/mini",
             [](PttApiService& api) {
                 return summarize(runTask(api.getGroups()), [](const auto& v) { return rowCount(v.size()); });
             }},
            {"createGroup", "/group/create",
             [](PttApiService& api) {
                 return summarize(runTask(api.createGroup(QStringLiteral("n"), 0)),
                                  [](int64_t id) { return "id " + std::to_string(id); });
             }},
            {"updateGroup", "/group/update",
             [group](PttApiService& api) { return describeOutcome(runTask(api.updateGroup(group))); }},
            {"deleteGroup", "/group/delete",
             [](PttApiService& api) { return describeOutcome(runTask(api.deleteGroup(3))); }},
            {"getGroupDetail", "/device/db/list",
             [](PttApiService& api) {
                 return summarize(runTask(api.getGroupDetail(3)),
                                  [](const GroupDetail& d) { return rowCount(d.devices.size()); });
             }},
            {"getMyDevices", "/device/mydevlist",
             [](PttApiService& api) {
                 return summarize(runTask(api.getMyDevices()), [](const auto& v) { return rowCount(v.size()); });
             }},
            {"getDevice", "/device/query",
             [](PttApiService& api) {
                 return summarize(runTask(api.getDevice(QStringLiteral("BG0AAA"), 7)),
                                  [](const auto& d) { return d ? "device " + d->callsign.toStdString() : "none"; });
             }},
            {"updateDevice", "/device/update",
             [device, flag](PttApiService& api) { return summarize(runTask(api.updateDevice(device)), flag); }},
            {"joinGroup", "/device/update",
             [flag](PttApiService& api) {
                 return summarize(runTask(api.joinGroup(5, QStringLiteral("BG0AAA"), 7)), flag);
             },
             true},
            {"changeDeviceGroup", "/device/update",
             [flag](PttApiService& api) {
                 return summarize(runTask(api.changeDeviceGroup(QStringLiteral("BG0AAA"), 7, 5)), flag);
             },
             true},
            {"setDeviceMuteReceive", "/device/update",
             [flag](PttApiService& api) {
                 return summarize(runTask(api.setDeviceMuteReceive(QStringLiteral("BG0AAA"), 7, true)), flag);
             },
             true},
            {"setDeviceMuteTransmit", "/device/update",
             [flag](PttApiService& api) {
                 return summarize(runTask(api.setDeviceMuteTransmit(QStringLiteral("BG0AAA"), 7, true)), flag);
             },
             true},
            {"sendATCommand", "/device/at",
             [](PttApiService& api) {
                 return summarize(runTask(api.sendATCommand(QStringLiteral("BG0AAA"), 7, QStringLiteral("AT"))),
                                  [](const QString& s) { return "answer " + s.toStdString(); });
             }},
            {"deleteDevice", "/device/delete",
             [device, flag](PttApiService& api) { return summarize(runTask(api.deleteDevice(device)), flag); }},
        };
    }();
    return all;
}

class GroupOperations : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(peer.isListening());
        api.setServerUrl(peer.origin());
        api.replaceToken(kToken);
    }

    // Scripts the reply of the operation's path (and a known device for the
    // commands' query), runs it and answers its outcome.
    std::string runWith(const Operation& op, const PeerReply& reply) {
        peer.clearRequests();
        if (op.readsDevice) peer.setReply(QStringLiteral("/device/query"), PeerReply::success(knownDevice()));
        peer.setReply(op.path, reply);
        return op.run(api);
    }

    PlatformTestPeer peer;
    PttApiProbe api;
};

const Operation& operation(const char* name) {
    for (const Operation& op : operations()) {
        if (std::string(op.name) == name) return op;
    }
    throw std::logic_error(name);
}

TEST_F(GroupOperations, WithoutTokenNothingIsSent) {
    api.replaceToken(std::nullopt);
    for (const Operation& op : operations()) {
        EXPECT_EQ(op.run(api), "PttApiError.notAuthenticated") << op.name;
    }
    EXPECT_TRUE(peer.requests().isEmpty());
}

// Which statuses pass: only the group list forgets the token on 401 and 403;
// the device query turns every refused status into "no device".
TEST_F(GroupOperations, StatusRules) {
    const PeerReply okBody = PeerReply::success(QJsonObject{});
    struct Expected {
        const char* name;
        const char* ok;
        const char* s204;
        const char* s401;
        const char* s500;
    };
    const char* net = "PttApiError.networkError";
    const Expected table[] = {
        {"getGroups", "rows 0", "JsonReaderError", "PttApiError.tokenExpired", net},
        {"createGroup", "id 0", net, net, net},
        {"updateGroup", "ok", net, net, net},
        {"deleteGroup", "ok", net, net, net},
        {"getGroupDetail", "rows 0", net, net, net},
        {"getMyDevices", "rows 0", net, net, net},
        {"getDevice", "none", "none", "none", "none"},
        {"updateDevice", "true", net, net, net},
        {"joinGroup", "true", net, net, net},
        {"changeDeviceGroup", "true", net, net, net},
        {"setDeviceMuteReceive", "true", net, net, net},
        {"setDeviceMuteTransmit", "true", net, net, net},
        {"sendATCommand", "answer success", net, net, net},
        {"deleteDevice", "true", net, net, net},
    };
    ASSERT_EQ(std::size(table), static_cast<size_t>(operations().size()));
    for (const Expected& e : table) {
        SCOPED_TRACE(e.name);
        const Operation& op = operation(e.name);
        const std::pair<PeerReply, const char*> statuses[] = {
            {okBody, e.ok},
            {PeerReply::statusOnly(204), e.s204},
            {PeerReply::json(QJsonObject{{"code", 20000}}, 401), e.s401},
            {PeerReply::json(QJsonObject{{"code", 20000}}, 403), e.s401},
            {PeerReply::json(QJsonObject{{"code", 20000}}, 500), e.s500},
        };
        for (const auto& [reply, expected] : statuses) {
            SCOPED_TRACE(reply.status);
            api.replaceToken(kToken);
            EXPECT_EQ(runWith(op, reply), expected);
            const bool forgets = std::string(expected) == "PttApiError.tokenExpired";
            EXPECT_EQ(api.currentToken(), forgets ? std::nullopt : std::optional<QString>(kToken));
        }
    }
}

// What a refused or unreadable reply gives: the platform's message, the
// operation's own text, a false flag or no device.
TEST_F(GroupOperations, EnvelopeRules) {
    struct Expected {
        const char* name;
        const char* refused;  // failing code, no message
        const char* alternateSuccess;
    };
    const Expected table[] = {
        {"getGroups", "PttApiError.serverError(获取对讲组失败)", "rows 0"},
        {"createGroup", "PttApiError.serverError(创建群组失败)", "id 0"},
        {"updateGroup", "PttApiError.serverError(更新群组失败)", "ok"},
        {"deleteGroup", "PttApiError.serverError(删除群组失败)", "ok"},
        {"getGroupDetail", "PttApiError.serverError(获取群组详情失败)", "rows 0"},
        {"getMyDevices", "PttApiError.serverError(获取我的设备失败)", "rows 0"},
        {"getDevice", "none", "none"},
        {"updateDevice", "false", "true"},
        {"joinGroup", "false", "true"},
        {"changeDeviceGroup", "false", "true"},
        {"setDeviceMuteReceive", "false", "true"},
        {"setDeviceMuteTransmit", "false", "true"},
        {"sendATCommand", "PttApiError.serverError(AT指令执行失败)", "answer OK"},
        {"deleteDevice", "false", "true"},
    };
    ASSERT_EQ(std::size(table), static_cast<size_t>(operations().size()));
    for (const Expected& e : table) {
        SCOPED_TRACE(e.name);
        const Operation& op = operation(e.name);
        const bool throwsOnRefusal = std::string(e.refused).starts_with("PttApiError");
        const std::string withMessage = throwsOnRefusal ? "PttApiError.serverError(平台拒绝)" : e.refused;
        const bool readsNothing = std::string(e.name) == "getDevice";
        const std::pair<PeerReply, std::string> replies[] = {
            {PeerReply::envelope(40000), e.refused},
            {PeerReply::envelope(40000, QJsonValue::Undefined, QStringLiteral("平台拒绝")), withMessage},
            {PeerReply::envelope(40000, QJsonValue::Undefined, 12), e.refused},
            // The code must be a number with a whole value.
            {PeerReply::envelope("20000", QJsonValue::Undefined, QStringLiteral("平台拒绝")), withMessage},
            {PeerReply::envelope(20000.5, QJsonValue::Undefined, QStringLiteral("平台拒绝")), withMessage},
            {PeerReply::envelope(QJsonValue::Undefined), e.refused},
            {PeerReply::raw(R"({"code":20000.0})"), e.alternateSuccess},
            {PeerReply::raw(R"({"code":2.0e4})"), e.alternateSuccess},
            {PeerReply::envelope(60204), e.alternateSuccess},
            {PeerReply::raw("[]"), readsNothing ? "none" : "PttApiError.parseError"},
            {PeerReply::raw("{\"code\":"), "JsonReaderError"},
            {PeerReply::raw("20000"), "JsonReaderError"},
        };
        for (const auto& [reply, expected] : replies) {
            EXPECT_EQ(runWith(op, reply), expected) << reply.body.toStdString();
            EXPECT_EQ(api.currentToken(), kToken);
        }
    }
}

// Where each list operation finds its rows; rows its parser rejects are
// skipped and the rest remain.
TEST_F(GroupOperations, RowPlaceRules) {
    const QJsonObject badRows[] = {QJsonObject{{"id", "9"}, {"name", "x"}, {"callsign", "C"}}, QJsonObject{{"id", 9}}};
    struct Case {
        const char* shape;
        QJsonValue data;
        const char* groups;
        const char* detail;
        const char* mine;
    };
    const Case cases[] = {
        {"data array", QJsonArray{row(1), row(2)}, "rows 2", "rows 0", "rows 2"},
        {"items object", QJsonObject{{"items", QJsonObject{{"a", row(1)}, {"b", row(2)}}}}, "rows 2", "rows 2",
         "rows 2"},
        {"items array", QJsonObject{{"items", QJsonArray{row(1), row(2), row(3)}}}, "rows 0", "rows 3", "rows 0"},
        {"data array with bad rows", QJsonArray{row(1), badRows[0], badRows[1]}, "rows 1", "rows 0", "rows 1"},
        {"items array with bad rows", QJsonObject{{"items", QJsonArray{badRows[0], row(1), badRows[1]}}}, "rows 0",
         "rows 1", "rows 0"},
        {"data array with a null", QJsonArray{row(1), QJsonValue::Null}, "rows 0", "rows 0", "rows 0"},
        {"items object with a number", QJsonObject{{"items", QJsonObject{{"a", row(1)}, {"b", 5}}}}, "rows 0", "rows 0",
         "rows 0"},
        {"items array with a text", QJsonObject{{"items", QJsonArray{row(1), "x"}}}, "rows 0", "rows 0", "rows 0"},
        {"data object without items", QJsonObject{{"list", QJsonArray{row(1)}}}, "rows 0", "rows 0", "rows 0"},
        {"data a text", QJsonValue("rows"), "rows 0", "rows 0", "rows 0"},
        {"no data", QJsonValue::Undefined, "rows 0", "rows 0", "rows 0"},
        {"empty data array", QJsonArray{}, "rows 0", "rows 0", "rows 0"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.shape);
        const PeerReply reply = PeerReply::success(c.data);
        EXPECT_EQ(runWith(operation("getGroups"), reply), c.groups);
        EXPECT_EQ(runWith(operation("getGroupDetail"), reply), c.detail);
        EXPECT_EQ(runWith(operation("getMyDevices"), reply), c.mine);
    }
}

// --- The group operations' own bodies and results --------------------------------

TEST_F(GroupOperations, ListKeepsThePlatformOrderAndSendsAnEmptyObject) {
    peer.setReply(
        QStringLiteral("/group/list/mini"),
        PeerReply::success(QJsonArray{row(5), row(2), QJsonObject{{"id", 9}, {"name", "会议"}, {"type", 7}}}));
    const auto outcome = runTask(api.getGroups());
    ASSERT_EQ(describeOutcome(outcome), "ok");
    QList<int64_t> ids;
    for (const PttGroup& g : *outcome.value) ids.append(g.id);
    EXPECT_EQ(ids, (QList<int64_t>{5, 2, 9}));
    EXPECT_TRUE(outcome.value->back().isConferenceMode());

    const RecordedRequest request = peer.requests().front();
    EXPECT_EQ(request.method, "POST");
    EXPECT_EQ(request.body, "{}");
    EXPECT_EQ(request.header("x-token"), kToken.toUtf8());
    EXPECT_EQ(request.header("content-type"), "application/json");
}

TEST_F(GroupOperations, CreationSendsTheNoteOnlyWhenItHasText) {
    const std::pair<std::optional<QString>, QJsonObject> cases[] = {
        {std::nullopt, QJsonObject{{"name", "新组"}, {"type", 8}}},
        {QString(), QJsonObject{{"name", "新组"}, {"type", 8}}},
        {QStringLiteral("说明"), QJsonObject{{"name", "新组"}, {"type", 8}, {"note", "说明"}}},
    };
    for (const auto& [note, body] : cases) {
        peer.clearRequests();
        peer.setReply(QStringLiteral("/group/create"), PeerReply::success(QJsonObject{{"id", 41}}));
        const auto outcome = runTask(api.createGroup(QStringLiteral("新组"), 8, note));
        ASSERT_EQ(describeOutcome(outcome), "ok");
        EXPECT_EQ(*outcome.value, 41);
        EXPECT_EQ(peer.requests().front().json(), QJsonValue(body));
    }

    // A success without a usable id answers 0.
    for (const QJsonValue& data :
         {QJsonValue(QJsonObject{{"id", "41"}}), QJsonValue(QJsonArray{41}), QJsonValue(QJsonObject{{"id", 41.5}})}) {
        peer.setReply(QStringLiteral("/group/create"), PeerReply::success(data));
        EXPECT_EQ(runTask(api.createGroup(QStringLiteral("x"), 0)).value, 0);
    }
}

TEST_F(GroupOperations, UpdateSendsTheWholeGroupWithArgumentsOverIt) {
    PttGroup bare = PttGroup::make(3, QStringLiteral("旧名"), 1, std::nullopt);
    PttGroup owned = PttGroup::make(4, QStringLiteral("组"), 5, QStringLiteral("旧说明"));
    owned.password = QStringLiteral("pw");
    owned.status = 1;
    owned.allowCallsignSsid = QStringList{QStringLiteral("BG0AAA-7")};
    owned.owerId = 77;
    owned.owerCallsign = QStringLiteral("BG0OWN");

    struct Case {
        const char* what;
        std::function<QCoro::Task<void>()> call;
        QJsonObject body;
    };
    const Case cases[] = {
        {"bare group, nothing given: empty texts and list, exactly seven members",
         [&] { return api.updateGroup(bare); },
         QJsonObject{{"id", 3},
                     {"name", "旧名"},
                     {"type", 1},
                     {"status", 0},
                     {"password", ""},
                     {"note", ""},
                     {"allow_callsign_ssid", QJsonArray{}}}},
        {"owned group, nothing given: its own values and the owner", [&] { return api.updateGroup(owned); },
         QJsonObject{{"id", 4},
                     {"name", "组"},
                     {"type", 5},
                     {"status", 1},
                     {"password", "pw"},
                     {"note", "旧说明"},
                     {"allow_callsign_ssid", QJsonArray{"BG0AAA-7"}},
                     {"ower_id", 77},
                     {"callsign", "BG0OWN"}}},
        {"every argument given, empty texts stay empty",
         [&] { return api.updateGroup(owned, QStringLiteral("新名"), 10, QString(), QString(), 0, QStringList{}); },
         QJsonObject{{"id", 4},
                     {"name", "新名"},
                     {"type", 10},
                     {"status", 0},
                     {"password", ""},
                     {"note", ""},
                     {"allow_callsign_ssid", QJsonArray{}},
                     {"ower_id", 77},
                     {"callsign", "BG0OWN"}}},
        {"only the note given",
         [&] { return api.updateGroup(bare, std::nullopt, std::nullopt, QStringLiteral("新说明")); },
         QJsonObject{{"id", 3},
                     {"name", "旧名"},
                     {"type", 1},
                     {"status", 0},
                     {"password", ""},
                     {"note", "新说明"},
                     {"allow_callsign_ssid", QJsonArray{}}}},
    };
    peer.setReply(QStringLiteral("/group/update"), PeerReply::success());
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        peer.clearRequests();
        ASSERT_EQ(describeOutcome(runTask(c.call())), "ok");
        EXPECT_EQ(peer.requests().front().json(), QJsonValue(c.body));
    }
}

TEST_F(GroupOperations, DeletionSendsTheId) {
    peer.setReply(QStringLiteral("/group/delete"), PeerReply::success(QJsonArray{"ignored"}));
    ASSERT_EQ(describeOutcome(runTask(api.deleteGroup(9007199254740993LL))), "ok");
    // A 64-bit id goes out exactly, not through a double.
    EXPECT_EQ(peer.requests().front().body, R"({"id":9007199254740993})");
}

TEST_F(GroupOperations, DetailPutsOnlineDevicesFirstKeepingTheirOrder) {
    auto device = [](int id, const char* callsign, bool online) {
        return QJsonObject{{"id", id}, {"callsign", callsign}, {"ssid", 1}, {"is_online", online}};
    };
    peer.setReply(QStringLiteral("/device/db/list"),
                  PeerReply::success(QJsonObject{
                      {"group_id", 99},
                      {"items", QJsonArray{device(1, "OFF1", false), device(2, "ON1", true), device(3, "OFF2", false),
                                           device(4, "ON2", true), device(5, "OFF3", false)}}}));
    const auto outcome = runTask(api.getGroupDetail(12));
    ASSERT_EQ(describeOutcome(outcome), "ok");
    QStringList order;
    for (const PttDevice& d : outcome.value->devices) order.append(d.callsign);
    EXPECT_EQ(order, (QStringList{"ON1", "ON2", "OFF1", "OFF2", "OFF3"}));
    EXPECT_EQ(outcome.value->groupId, 12);
    EXPECT_EQ(outcome.value->onlineCount(), 2);
    EXPECT_EQ(peer.requests().front().json(), QJsonValue(QJsonObject{{"group_id", 12}}));

    // From an items object the online devices still lead.
    peer.setReply(QStringLiteral("/device/db/list"),
                  PeerReply::success(QJsonObject{{"items", QJsonObject{{"a", device(1, "OFF1", false)},
                                                                       {"b", device(2, "ON1", true)},
                                                                       {"c", device(3, "OFF2", false)}}}}));
    const auto fromObject = runTask(api.getGroupDetail(12));
    ASSERT_EQ(describeOutcome(fromObject), "ok");
    ASSERT_EQ(fromObject.value->devices.size(), 3);
    EXPECT_EQ(fromObject.value->devices.front().callsign, QStringLiteral("ON1"));
}

// An address with a user name or password in it never reaches the transport,
// which would send them as a Basic login after a 401.
TEST_F(GroupOperations, AddressesWithUserInformationAreInvalid) {
    const QString port = QString::number(peer.port());
    for (const QString& base :
         {QStringLiteral("http://user:secret@127.0.0.1:") + port, QStringLiteral("http://user@127.0.0.1:") + port,
          QStringLiteral("http://:secret@127.0.0.1:") + port, QStringLiteral("http://@127.0.0.1:") + port}) {
        api.setServerUrl(base);
        EXPECT_EQ(describeOutcome(runTask(api.getGroups())),
                  "PttApiError.invalidURL(" + base.toStdString() + "/group/list/mini)");
        EXPECT_FALSE(PttApiService::setPlatformOrigin(base)) << base.toStdString();
    }
    EXPECT_TRUE(peer.requests().isEmpty());
    EXPECT_EQ(PttApiService::platformOrigin(), PttApiService::builtInPlatformOrigin());
}

TEST(BuiltInEndpoints, TheDefaultVoiceHostIsThePlatformOriginsHost) {
    const QUrl origin(PttApiService::builtInPlatformOrigin());
    EXPECT_FALSE(origin.host().isEmpty());
    EXPECT_EQ(PttApiService::defaultVoiceHost(), origin.host());
}

}  // namespace

// A name is read as the platform wrote it, whatever it starts with: Qt's
// JSON reader dropped a U+FEFF at a string's start written as it is (its
// writer writes it so), and a group "\uFEFF前导BOM" came in as "前导BOM", its
// twin's name; so did a device's. Each pair of names must stay two names,
// from every list the groups tab reads.
TEST_F(GroupOperations, NamesComeAsThePlatformWroteThemToTheirFirstCharacter) {
    const QString bom(QChar(0xFEFF));
    const std::pair<QString, QString> twins[] = {
        {bom + "前导BOM", "前导BOM"},
        {bom + bom + "BG5ABC", bom + "BG5ABC"},
        {"前导" + bom + "BOM", "前导BOM"},
        {bom, ""},
    };
    const auto namedRow = [](int id, const QString& name) {
        QJsonObject r = row(id);
        r["name"] = name;
        r["callsign"] = name;
        return r;
    };
    for (const auto& [one, other] : twins) {
        SCOPED_TRACE(one.toStdString());
        const PeerReply rows = PeerReply::success(QJsonArray{namedRow(1, one), namedRow(2, other)});
        ASSERT_NE(rows.body.indexOf("\xEF\xBB\xBF"), -1) << "the reply writes U+FEFF as it is";
        peer.setReply(QStringLiteral("/group/list/mini"), rows);
        peer.setReply(QStringLiteral("/device/mydevlist"), rows);
        peer.setReply(QStringLiteral("/device/db/list"),
                      PeerReply::success(QJsonObject{{"items", QJsonArray{namedRow(1, one), namedRow(2, other)}}}));
        const auto groups = runTask(api.getGroups());
        ASSERT_EQ(describeOutcome(groups), "ok");
        ASSERT_EQ(groups.value->size(), 2);
        EXPECT_EQ(groups.value->at(0).name, one);
        EXPECT_EQ(groups.value->at(1).name, other);
        const auto mine = runTask(api.getMyDevices());
        ASSERT_EQ(describeOutcome(mine), "ok");
        ASSERT_EQ(mine.value->size(), 2);
        EXPECT_EQ(mine.value->at(0).name, one);
        EXPECT_EQ(mine.value->at(0).callsign, one);
        EXPECT_EQ(mine.value->at(1).callsign, other);
        const auto detail = runTask(api.getGroupDetail(3));
        ASSERT_EQ(describeOutcome(detail), "ok");
        ASSERT_EQ(detail.value->devices.size(), 2);
        EXPECT_EQ(detail.value->devices.at(0).name, one);
        EXPECT_EQ(detail.value->devices.at(1).name, other);
    }
}
