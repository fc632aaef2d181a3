// What the administration operations send: path, method and the JSON body
// (compared as parsed JSON) of every create, update, status switch and
// delete of users, registrations and server nodes.
#include <gtest/gtest.h>

#include <QJsonArray>
#include <QJsonObject>

#include <functional>

#include "PTTInfra/Runtime/Log.h"
#include "support/qt/PlatformAdminScript.h"
#include "support/qt/PlatformTestPeer.h"
#include "support/qt/PttApiTestSupport.h"

using namespace ptt;
using namespace ptt::test;

namespace {

// Sent as the login in SetUp, compared with the x-token header of the requests, and searched for
// in the captured log lines, so it has to be a text that would not turn up there by chance.
const QString kToken = QStringLiteral("tok-Admin-a41c");
// The expected create and update bodies below spell this text out inside their JSON, so changing
// it here means changing it there as well.
const QString kPassword = QStringLiteral("pw-Admin-Zq7!");

// A user read with every key the platform sends, some this client ignores.
const char* const kFullUserRow = R"({"id":42,"name":"张三","phone":"13800000000","callsign":"BG0AAA",
    "roles":["user","ham"],"create_time":"2024-01-02 03:04:05","update_time":"2024-02-03 04:05:06",
    "birthday":"1990-05-06","avatar":"https://img.example.org/a.png","sex":1,"Address":"北京",
    "Mail":"bg0aaa@example.org","introduction":"hi","gird":"OM89","status":1,"nickname":"三",
    "group_id":12,"dmrid":"4601234","mdcid":"0A1","pid":"p-9","alarm_msg":true,"unknown":"x"})";

// The same user as the update body writes it back: no time stamps, no
// unknown keys.
const char* const kFullUserBody = R"({"id":42,"name":"张三","phone":"13800000000","callsign":"BG0AAA",
    "roles":["user","ham"],"birthday":"1990-05-06","avatar":"https://img.example.org/a.png","sex":1,
    "Address":"北京","Mail":"bg0aaa@example.org","introduction":"hi","gird":"OM89","status":1,
    "nickname":"三","group_id":12,"dmrid":"4601234","mdcid":"0A1","pid":"p-9","alarm_msg":true})";

// A user read from little: "dmrid" as a number does not count as text.
const char* const kSparseUserRow = R"({"id":7,"dmrid":4601234,"status":2})";
// What the two-key row above becomes on the way back. The name, phone, callsign, role list and
// numbers are filled from the record's defaults, while optional texts such as birthday, nickname
// and pid stay out altogether. The numeric "dmrid" was not read, so no "dmrid" key may appear here
// either.
const char* const kSparseUserBody = R"({"id":7,"name":"","phone":"","callsign":"","roles":["user"],"sex":0,
    "status":2,"group_id":0,"alarm_msg":false})";

// Holds is_online, create_time and update_time on purpose: the update body expected in the
// ServerNodes test has none of the three, which shows that they are read but not written back.
const char* const kFullNodeRow = R"({"id":3,"name":"华东节点","server_type":2,"ip_addr":"10.0.0.8",
    "dns_name":"east.example.org","udp_port":"60051","cpu_type":4,"mem_size":8192,"input_rate":100,
    "output_rate":200,"netcard":"eth0","ip_type":1,"join_key":"jk-1","ower_id":77,"ower_callsign":"BG0OWN",
    "status":1,"is_online":true,"create_time":"2024-01-01","update_time":"2024-01-02","note":"机房A"})";

// Has neither server_type nor udp_port, so an update body built from it shows which values the
// record puts in for them.
const char* const kSparseNodeRow = R"({"id":4,"name":"n4","status":0})";

// Gives each test its own loopback peer and a logged-in client. The table tests hand their cases
// to check(), which runs one operation and compares the single request that the peer recorded.
class AdminBodies : public ::testing::Test {
protected:
    // A failed ASSERT in SetUp makes googletest skip the test body, so no test runs against a peer
    // that has no port. The server URL can only be set once the peer listens, because it is taken
    // from the peer's origin.
    void SetUp() override {
        ASSERT_TRUE(peer.isListening());
        api.setServerUrl(peer.origin());
        api.replaceToken(kToken);
        // Every administration path answers with success from the start, so the cases need only
        // look at what was sent. Tests that want another reply set it for their path afterwards.
        for (const QString& path : adminPaths()) peer.setReply(path, PeerReply::success());
    }

    // Goes through fromJson instead of filling the struct by hand, so the update cases cover the
    // whole way from row to record to body. value() throws if the row makes no record, which fails
    // the test at once.
    static PttUser user(const char* row) { return PttUser::fromJson(jsonObject(row)).value(); }
    static PttServerNode node(const char* row) { return PttServerNode::fromJson(jsonObject(row)).value(); }

    // One row of a table test: the operation to run and the request it must cause. The body is the
    // complete expected object, so a key that is sent but not listed fails the case just as a
    // missing one does.
    struct Case {
        const char* what;
        // Kept as a function and not as a ready task, because a QCoro task starts running as soon
        // as it is created. The request must not go out before check() has emptied the peer's
        // record.
        std::function<QCoro::Task<bool>(PttApiService&)> call;
        const char* path;
        const char* body;
    };

    // Runs one case from an emptied request record to the compared body. A failed ASSERT leaves
    // only this function, so the loop of the calling test still goes on to the next case; the
    // trace tells which case a message belongs to.
    void check(const Case& c) {
        SCOPED_TRACE(c.what);
        // The peer is shared by all cases of a test. Without this the second case would find two
        // requests and fail the count below.
        peer.clearRequests();
        const auto outcome = runTask(c.call(api));
        // Must come before the value is dereferenced, since a failed outcome has no value to read.
        // Comparing the description also prints the actual error when the case fails.
        ASSERT_EQ(describeOutcome(outcome), "ok");
        EXPECT_TRUE(*outcome.value);
        // Guards front() below, and also proves that an operation sends nothing besides its own
        // request, such as a read of the record before an update.
        ASSERT_EQ(peer.requests().size(), 1);
        const RecordedRequest& request = peer.requests().front();
        EXPECT_EQ(request.method, "POST");
        EXPECT_EQ(request.path, QString::fromLatin1(c.path));
        EXPECT_EQ(request.header("x-token"), kToken.toUtf8());
        // Both sides are parsed and written out again. QJsonObject keeps its keys sorted, so the
        // order of keys in the expected texts is free, while the order inside arrays such as
        // "roles" still counts.
        EXPECT_EQ(compactJson(request.json()), compactJson(jsonObject(c.body)));
    }

    // Declared before the client, so it is destroyed after it: the client never outlives the
    // server it talks to.
    PlatformTestPeer peer;
    PttApiProbe api;
};

// Covers creating, updating, switching and deleting users. An update takes the record that was
// read plus a set of changes: a field named in the changes replaces the record's value, and one
// left unset keeps it. The password is the exception, since an empty one is dropped instead of
// sent.
TEST_F(AdminBodies, Users) {
    const PttUser full = user(kFullUserRow);
    const PttUser sparse = user(kSparseUserRow);
    // The status switch sends the whole record with only "status" replaced: 0 for off and 1 for
    // on, so a user of status 2 comes out as 1. The id in the delete case is 2^53 + 1, which a
    // double cannot hold; if the id passed through one, it would arrive as 9007199254740992 and
    // the comparison would fail.
    const Case cases[] = {
        {"create with every argument",
         [](PttApiService& a) {
             // The expected body has "status":1 although no argument gives a status; addUser adds
             // it itself.
             return a.addUser(QStringLiteral("13900000000"), kPassword, QStringLiteral("李四"),
                              QStringLiteral("BG0BBB"), {QStringLiteral("user"), QStringLiteral("ham")});
         },
         "/user/create",
         R"({"phone":"13900000000","password":"pw-Admin-Zq7!","roles":["user","ham"],"status":1,
             "name":"李四","callsign":"BG0BBB"})"},
        {"create with empty name and callsign leaves both out",
         [](PttApiService& a) {
             // Name and callsign count as not given when they are empty, the same as nullopt in
             // the next case. The phone has no such rule and goes out as an empty text.
             return a.addUser(QStringLiteral(""), kPassword, QStringLiteral(""), QStringLiteral(""),
                              {QStringLiteral("admin")});
         },
         "/user/create", R"({"phone":"","password":"pw-Admin-Zq7!","roles":["admin"],"status":1})"},
        {"create without name, callsign or roles",
         [](PttApiService& a) { return a.addUser(QStringLiteral("1"), kPassword, std::nullopt, std::nullopt, {}); },
         "/user/create", R"({"phone":"1","password":"pw-Admin-Zq7!","roles":[],"status":1})"},
        {"update without changes writes back what was read",
         [full](PttApiService& a) { return a.updateUser(full, {}); }, "/user/update", kFullUserBody},
        {"update with an empty password leaves the password out",
         [full](PttApiService& a) { return a.updateUser(full, {.password = QString()}); }, "/user/update",
         kFullUserBody},
        {"update with an empty phone and a new password",
         [full](PttApiService& a) { return a.updateUser(full, {.phone = QString(), .password = kPassword}); },
         "/user/update",
         R"({"id":42,"name":"张三","phone":"","password":"pw-Admin-Zq7!","callsign":"BG0AAA",
             "roles":["user","ham"],"birthday":"1990-05-06","avatar":"https://img.example.org/a.png","sex":1,
             "Address":"北京","Mail":"bg0aaa@example.org","introduction":"hi","gird":"OM89","status":1,
             "nickname":"三","group_id":12,"dmrid":"4601234","mdcid":"0A1","pid":"p-9","alarm_msg":true})"},
        {"update with empty texts sends them empty",
         [full](PttApiService& a) {
             // Unlike in addUser, an empty text in an update is a value of its own. The name and
             // the DMR id of the record are overwritten with "", whereas fields not named here,
             // such as the phone, keep what was read.
             return a.updateUser(full, {.name = QString(),
                                        .callsign = QStringLiteral("BG0CCC"),
                                        .roles = QStringList{QStringLiteral("admin")},
                                        .dmrid = QString(),
                                        .mdcid = QStringLiteral("77")});
         },
         "/user/update",
         R"({"id":42,"name":"","phone":"13800000000","callsign":"BG0CCC","roles":["admin"],
             "birthday":"1990-05-06","avatar":"https://img.example.org/a.png","sex":1,"Address":"北京",
             "Mail":"bg0aaa@example.org","introduction":"hi","gird":"OM89","status":1,"nickname":"三",
             "group_id":12,"dmrid":"","mdcid":"77","pid":"p-9","alarm_msg":true})"},
        {"the app's own DMR id change on a sparse record",
         [sparse](PttApiService& a) { return a.updateUser(sparse, {.dmrid = QStringLiteral("4609999")}); },
         "/user/update",
         R"({"id":7,"name":"","phone":"","callsign":"","roles":["user"],"sex":0,"status":2,"group_id":0,
             "alarm_msg":false,"dmrid":"4609999"})"},
        {"update of a sparse record without changes", [sparse](PttApiService& a) { return a.updateUser(sparse, {}); },
         "/user/update", kSparseUserBody},
        {"switch off", [full](PttApiService& a) { return a.toggleUserStatus(full, false); }, "/user/update",
         R"({"id":42,"name":"张三","phone":"13800000000","callsign":"BG0AAA","roles":["user","ham"],
             "birthday":"1990-05-06","avatar":"https://img.example.org/a.png","sex":1,"Address":"北京",
             "Mail":"bg0aaa@example.org","introduction":"hi","gird":"OM89","status":0,"nickname":"三",
             "group_id":12,"dmrid":"4601234","mdcid":"0A1","pid":"p-9","alarm_msg":true})"},
        {"switch on a user of status 2", [sparse](PttApiService& a) { return a.toggleUserStatus(sparse, true); },
         "/user/update",
         R"({"id":7,"name":"","phone":"","callsign":"","roles":["user"],"sex":0,"status":1,"group_id":0,
             "alarm_msg":false})"},
        {"delete", [](PttApiService& a) { return a.deleteUser(9007199254740993LL); }, "/user/delete",
         R"({"id":9007199254740993})"},
    };
    for (const Case& c : cases) check(c);
}

// The note of a review has three states: nullopt leaves the key out, an empty text is sent as "",
// and any other text is sent as it is. Status 2 approves and 1 rejects, and the number goes into
// the body unchanged.
TEST_F(AdminBodies, Registrations) {
    const Case cases[] = {
        {"approve without a note", [](PttApiService& a) { return a.reviewRegistration(5, 2); }, "/user/reg/update",
         R"({"id":5,"status":2})"},
        {"reject with an empty note", [](PttApiService& a) { return a.reviewRegistration(5, 1, QString()); },
         "/user/reg/update", R"({"id":5,"status":1,"note":""})"},
        {"reject with a note",
         [](PttApiService& a) { return a.reviewRegistration(6, 1, QStringLiteral("执照照片不清楚")); },
         "/user/reg/update", R"({"id":6,"status":1,"note":"执照照片不清楚"})"},
        {"delete", [](PttApiService& a) { return a.deleteRegistration(8); }, "/user/reg/delete", R"({"id":8})"},
    };
    for (const Case& c : cases) check(c);
}

// Covers creating, updating, toggling and deleting nodes. Creating drops empty optional texts,
// while updating writes them, so the same empty argument leads to different bodies in the two
// operations.
TEST_F(AdminBodies, ServerNodes) {
    const PttServerNode full = node(kFullNodeRow);
    const PttServerNode sparse = node(kSparseNodeRow);
    // Shared by two cases that must send the same body: an update that only sets status 2, and a
    // toggle of this node, whose status is 1.
    const char* const fullWithStatus2 =
        R"({"id":3,"name":"华东节点","server_type":2,"udp_port":"60051","status":2,"cpu_type":4,
            "mem_size":8192,"input_rate":100,"output_rate":200,"ip_type":1,"ip_addr":"10.0.0.8",
            "dns_name":"east.example.org","note":"机房A","netcard":"eth0","join_key":"jk-1",
            "ower_id":77,"ower_callsign":"BG0OWN"})";
    // Type 1 and port "60050" are not in the row; they come from the record's defaults. Absent
    // texts are written as empty ones, but the two "ower_" keys stay out when the row had none. An
    // update to status 1 and a toggle from status 0 both have to give this body.
    const char* const sparseWithStatus1 =
        R"({"id":4,"name":"n4","server_type":1,"udp_port":"60050","status":1,"cpu_type":0,"mem_size":0,
            "input_rate":0,"output_rate":0,"ip_type":0,"ip_addr":"","dns_name":"","note":"","netcard":"",
            "join_key":""})";
    // The toggle derives the new status from the record it is given and not from the platform: 1
    // becomes 2 and 0 becomes 1.
    const Case cases[] = {
        {"create with a DNS name, an empty address and no note",
         [](PttApiService& a) {
             // The empty address is left out just like the missing note. As with new users, the
             // status of 1 is added by the operation.
             return a.createServerNode(QStringLiteral("节点A"), 2, QString(), QStringLiteral("a.example.org"),
                                       QStringLiteral("60050"), std::nullopt);
         },
         "/server/create",
         R"({"name":"节点A","server_type":2,"udp_port":"60050","status":1,"dns_name":"a.example.org"})"},
        {"create with an empty port keeps it as text",
         [](PttApiService& a) {
             // The port is a required text, so an empty one is still sent as "", while the absent
             // DNS name gives no key.
             return a.createServerNode(QStringLiteral("n"), 1, QStringLiteral("10.0.0.1"), std::nullopt, QString(),
                                       QStringLiteral("备注"));
         },
         "/server/create",
         R"({"name":"n","server_type":1,"udp_port":"","status":1,"ip_addr":"10.0.0.1","note":"备注"})"},
        {"update with only a status", [full](PttApiService& a) { return a.updateServerNode(full, {.status = 2}); },
         "/server/update", fullWithStatus2},
        {"update of a sparse node fills absent texts with empty ones",
         [sparse](PttApiService& a) { return a.updateServerNode(sparse, {.status = 1}); }, "/server/update",
         sparseWithStatus1},
        {"update sends given empty values",
         [full](PttApiService& a) {
             // Each empty text here replaces a value that the record has, and the port changes
             // from "60051" to "7000". The status is not named, so the record's 1 is kept.
             return a.updateServerNode(full, {.name = QString(),
                                              .serverType = 4,
                                              .ipAddr = QString(),
                                              .dnsName = QString(),
                                              .udpPort = QStringLiteral("7000"),
                                              .note = QString()});
         },
         "/server/update",
         R"({"id":3,"name":"","server_type":4,"udp_port":"7000","status":1,"cpu_type":4,"mem_size":8192,
             "input_rate":100,"output_rate":200,"ip_type":1,"ip_addr":"","dns_name":"","note":"",
             "netcard":"eth0","join_key":"jk-1","ower_id":77,"ower_callsign":"BG0OWN"})"},
        {"toggle a running node stops it", [full](PttApiService& a) { return a.toggleServerNodeStatus(full); },
         "/server/update", fullWithStatus2},
        {"toggle a node of status 0 starts it", [sparse](PttApiService& a) { return a.toggleServerNodeStatus(sparse); },
         "/server/update", sparseWithStatus1},
        {"delete", [](PttApiService& a) { return a.deleteServerNode(3); }, "/server/delete", R"({"id":3})"},
    };
    for (const Case& c : cases) check(c);
}

// The list operations return lists and not a bool, so they do not fit Case and check(); this test
// does the same steps by hand.
TEST_F(AdminBodies, ListRequests) {
    peer.setReply(QStringLiteral("/server/list"), PeerReply::success(QJsonArray{}));
    // An absent and an empty search must give the same body without the key. Only a text with
    // content becomes "search", here with characters outside ASCII and a space.
    const std::pair<std::optional<QString>, const char*> searches[] = {
        {std::nullopt, "{}"},
        {QString(), "{}"},
        {QStringLiteral("华东 BG0"), R"({"search":"华东 BG0"})"},
    };
    for (const auto& [search, body] : searches) {
        peer.clearRequests();
        ASSERT_EQ(describeOutcome(runTask(api.getServerNodes(search))), "ok");
        ASSERT_EQ(peer.requests().size(), 1);
        EXPECT_EQ(compactJson(lastJsonBody(peer, QStringLiteral("/server/list"))), compactJson(jsonObject(body)));
    }
    peer.setReply(QStringLiteral("/user/list"), PeerReply::success(QJsonArray{}));
    peer.setReply(QStringLiteral("/user/reg/list"), PeerReply::success(QJsonArray{}));
    // Drops the request of the last search, so that the count of two below covers only the user
    // and the registration list.
    peer.clearRequests();
    ASSERT_EQ(describeOutcome(runTask(api.getUserList())), "ok");
    ASSERT_EQ(describeOutcome(runTask(api.getRegistrationList())), "ok");
    ASSERT_EQ(peer.requests().size(), 2);
    for (const RecordedRequest& request : peer.requests()) {
        EXPECT_EQ(request.method, "POST");
        // Compares the raw bytes here: a list without arguments still sends an empty JSON object
        // and not an empty body.
        EXPECT_EQ(request.body, "{}");
        EXPECT_EQ(request.header("x-token"), kToken.toUtf8());
    }
}

// Account bodies carry passwords: no log line may hold one, whichever way the
// exchange ends.
TEST_F(AdminBodies, PasswordsNeverReachTheLog) {
    // qInstallMessageHandler takes a plain function pointer, so the lambda below cannot capture
    // anything and needs a static list. Since that list outlives the test, it is emptied first in
    // case the test is repeated in one process.
    static QStringList qtMessages;
    qtMessages.clear();
    // From here until the previous handler is put back, Qt's messages go into the list instead of
    // to their usual place. An ASSERT in between could return early and leave this handler
    // installed for later tests, so the checks come after the restore.
    const QtMessageHandler previous = qInstallMessageHandler(
        [](QtMsgType, const QMessageLogContext&, const QString& message) { qtMessages.append(message); });
    // Collects the lines of the project's own log, separately from Qt's messages above.
    ScopedLogCapture capture;

    const PttUser full = user(kFullUserRow);
    // The first exchange succeeds with the reply from SetUp. The ones after it fail in different
    // ways, since error paths are where a request body could most easily end up in a message.
    runTask(api.addUser(QStringLiteral("1"), kPassword, std::nullopt, std::nullopt, {}));
    // From now on creating a user fails when the body is read, and updating one fails on the HTTP
    // status.
    peer.setReply(QStringLiteral("/user/create"), PeerReply::raw("not json"));
    peer.setReply(QStringLiteral("/user/update"), PeerReply::statusOnly(500));
    runTask(api.addUser(QStringLiteral("1"), kPassword, std::nullopt, std::nullopt, {}));
    runTask(api.updateUser(full, {.password = kPassword}));
    // Adds a failure below HTTP: the client now points at a loopback port where no platform is
    // expected to answer.
    api.setServerUrl(QStringLiteral("http://127.0.0.1:1"));
    runTask(api.updateUser(full, {.password = kPassword}));
    qInstallMessageHandler(previous);

    // Without this the loop below would pass even if nothing had been captured at all.
    EXPECT_FALSE(capture->messages().empty());
    for (const std::string& line : capture->messages()) {
        EXPECT_EQ(line.find(kPassword.toStdString()), std::string::npos) << "a log line carries the password";
        EXPECT_EQ(line.find(kToken.toStdString()), std::string::npos) << "a log line carries the token";
    }
    // This list may well be empty, because Qt need not print anything during these exchanges; the
    // check concerns only what it did print.
    for (const QString& line : qtMessages) EXPECT_FALSE(line.contains(kPassword));
}

}  // namespace
