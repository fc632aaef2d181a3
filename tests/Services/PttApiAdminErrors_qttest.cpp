// How every administration operation fails, against the loopback platform:
// the request frame's errors, the fallback text of each operation, and which
// operations turn transport and reader failures into networkError.
#include <gtest/gtest.h>

#include <QJsonArray>
#include <QJsonObject>

#include <functional>

#include "support/qt/PlatformAdminScript.h"
#include "support/qt/PlatformTestPeer.h"
#include "support/qt/PttApiTestSupport.h"

using namespace ptt;
using namespace ptt::test;

namespace {

// Also compared with the client's token after each failing reply, to see that the login is still
// there.
const QString kToken = QStringLiteral("tok-Errors-2f60");

// One administration operation with all that is needed to predict its failures. The path serves
// both to script the peer's reply and to build the expected text of an invalid URL.
struct Operation {
    const char* name;
    const char* path;
    // The text inside serverError when a reply has no usable success code and brings no message of
    // its own.
    const char* fallback;
    // Transport and reader failures become networkError.
    bool hidesOtherErrors;
    // Returns the outcome as text, so that operations with different result types fit into one
    // table.
    std::function<std::string(PttApiService&)> run;
};

// T cannot be deduced from a bare lambda, because template deduction does not look through the
// conversion to std::function. That is why the table wraps each lambda in Lists, Flag or a
// spelled-out function type.
template <typename T>
std::function<std::string(PttApiService&)> outcomeOf(std::function<QCoro::Task<T>(PttApiService&)> call) {
    // The call is captured by copy because the returned function lives on after the parameter is
    // gone.
    return [call](PttApiService& api) { return describeOutcome(runTask(call(api))); };
}

PttUser someUser() {
    PttUser user;
    user.id = 1;
    return user;
}

PttServerNode someNode() {
    PttServerNode node;
    node.id = 1;
    node.name = QStringLiteral("n");
    return node;
}

// The one list that all tests here go through, so an operation added to it is covered by each of
// them. Operations may share a path and still differ: updateUser and toggleUserStatus both post to
// /user/update, but each has its own fallback text and only updateUser hides transport errors.
std::vector<Operation> operations() {
    using Lists = std::function<QCoro::Task<QList<PttUser>>(PttApiService&)>;
    using Flag = std::function<QCoro::Task<bool>(PttApiService&)>;
    // The lookup of a single user runs on /user/list and fails with that list's text. It asks for
    // id 1, which must match the row in the replies of RepliesThatFail for its success case to
    // hold.
    return {
        {"getUserList", "/user/list", "获取用户列表失败", false,
         outcomeOf(Lists([](PttApiService& a) { return a.getUserList(); }))},
        {"getCurrentUserAsPttUser", "/user/list", "获取用户列表失败", false,
         outcomeOf(std::function<QCoro::Task<PttUser>(PttApiService&)>(
             [](PttApiService& a) { return a.getCurrentUserAsPttUser(1); }))},
        {"addUser", "/user/create", "添加用户失败", true, outcomeOf(Flag([](PttApiService& a) {
             return a.addUser(QStringLiteral("1"), QStringLiteral("pw-Err-1"), std::nullopt, std::nullopt, {});
         }))},
        {"updateUser", "/user/update", "更新用户失败", true,
         outcomeOf(Flag([](PttApiService& a) { return a.updateUser(someUser(), {}); }))},
        {"deleteUser", "/user/delete", "删除用户失败", false,
         outcomeOf(Flag([](PttApiService& a) { return a.deleteUser(1); }))},
        {"toggleUserStatus", "/user/update", "更新状态失败", false,
         outcomeOf(Flag([](PttApiService& a) { return a.toggleUserStatus(someUser(), false); }))},
        {"getRegistrationList", "/user/reg/list", "获取注册列表失败", false,
         outcomeOf(std::function<QCoro::Task<QList<PttRegistration>>(PttApiService&)>(
             [](PttApiService& a) { return a.getRegistrationList(); }))},
        {"reviewRegistration", "/user/reg/update", "审核失败", false,
         outcomeOf(Flag([](PttApiService& a) { return a.reviewRegistration(1, 2); }))},
        {"deleteRegistration", "/user/reg/delete", "删除失败", false,
         outcomeOf(Flag([](PttApiService& a) { return a.deleteRegistration(1); }))},
        {"getServerNodes", "/server/list", "获取节点列表失败", false,
         outcomeOf(std::function<QCoro::Task<QList<PttServerNode>>(PttApiService&)>(
             [](PttApiService& a) { return a.getServerNodes(); }))},
        {"createServerNode", "/server/create", "创建节点失败", false, outcomeOf(Flag([](PttApiService& a) {
             return a.createServerNode(QStringLiteral("n"), 1, std::nullopt, std::nullopt, QStringLiteral("60050"),
                                       std::nullopt);
         }))},
        {"updateServerNode", "/server/update", "更新节点失败", false,
         outcomeOf(Flag([](PttApiService& a) { return a.updateServerNode(someNode(), {}); }))},
        {"deleteServerNode", "/server/delete", "删除节点失败", false,
         outcomeOf(Flag([](PttApiService& a) { return a.deleteServerNode(1); }))},
        {"toggleServerNodeStatus", "/server/update", "更新节点失败", false,
         outcomeOf(Flag([](PttApiService& a) { return a.toggleServerNodeStatus(someNode()); }))},
    };
}

// Unlike the fixtures of the sibling tests, this one sets no token; each test logs in by itself,
// since one of them is about having none.
class AdminErrors : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(peer.isListening());
        api.setServerUrl(peer.origin());
    }

    PlatformTestPeer peer;
    PttApiProbe api;
};

// Both checks take place before any traffic: a missing token and a server URL that is not usable
// for HTTP.
TEST_F(AdminErrors, WithoutTokenOrUsableUrlNothingIsSent) {
    for (const Operation& operation : operations()) {
        SCOPED_TRACE(operation.name);
        // Token and URL are both set anew in each half, because the previous round ends with a
        // token and an unusable URL. Here the URL is good, so the missing token is the only
        // possible reason for the error.
        api.logout();
        api.setServerUrl(peer.origin());
        EXPECT_EQ(operation.run(api), "PttApiError.notAuthenticated");

        api.replaceToken(kToken);
        api.setServerUrl(QStringLiteral("file:///tmp"));
        EXPECT_EQ(operation.run(api), std::string("PttApiError.invalidURL(file:///tmp") + operation.path + ")");
    }
    // Checked once after the loop, so it covers both halves for every operation.
    EXPECT_TRUE(peer.requests().isEmpty());
}

// Runs each of the 14 operations against each of the 13 replies, since the common rules must hold
// for all of them and not just for one example.
TEST_F(AdminErrors, RepliesThatFail) {
    // A reply any list can read with the user of id 1 in it.
    const QJsonArray rows{QJsonObject{{"id", 1}, {"name", "n"}}};
    struct Situation {
        const char* what;
        PeerReply reply;
        // The outcome for operations that pass errors on, and for addUser and
        // updateUser; "fallback" stands for serverError with the operation's
        // own text.
        const char* passed;
        const char* hidden;
    };
    // The two columns differ in just three rows: the reply that is no HTTP, the body that is no
    // JSON, and the bare value. Bad statuses give networkError for everyone, even with a good
    // body, and 201 counts as bad too. A code has to be a number to count, and a message that is
    // the number 5 does not replace the fallback text.
    const Situation situations[] = {
        {"success code 60204", listReply(RowShape::dataArray, rows, 60204), "ok", "ok"},
        {"reply that is no HTTP", PeerReply::garbage("SSH-2.0-not-http\r\n\r\n"), "NetworkTransportError",
         "PttApiError.networkError"},
        {"status 401", PeerReply::statusOnly(401), "PttApiError.networkError", "PttApiError.networkError"},
        {"status 403 with a good body", PeerReply::raw(R"({"code":20000})", 403), "PttApiError.networkError",
         "PttApiError.networkError"},
        {"status 201", PeerReply::raw(R"({"code":20000})", 201), "PttApiError.networkError",
         "PttApiError.networkError"},
        {"status 500", PeerReply::statusOnly(500), "PttApiError.networkError", "PttApiError.networkError"},
        {"body not JSON", PeerReply::raw("<html>busy</html>"), "JsonReaderError", "PttApiError.networkError"},
        {"bare JSON value", PeerReply::raw("20000"), "JsonReaderError", "PttApiError.networkError"},
        {"top-level array", PeerReply::json(QJsonArray{QJsonObject{{"code", 20000}}}), "PttApiError.parseError",
         "PttApiError.parseError"},
        {"failing code with a message", PeerReply::envelope(40300, QJsonValue::Undefined, QStringLiteral("权限不足")),
         "PttApiError.serverError(权限不足)", "PttApiError.serverError(权限不足)"},
        {"failing code without a message", PeerReply::envelope(50000), "fallback", "fallback"},
        {"code as text", PeerReply::envelope(QStringLiteral("20000"), rows, 5), "fallback", "fallback"},
        {"no code", PeerReply::json(QJsonObject{{"data", rows}}), "fallback", "fallback"},
    };
    for (const Operation& operation : operations()) {
        for (const Situation& s : situations) {
            SCOPED_TRACE(std::string(operation.name) + ", " + s.what);
            // Logs in again for each round, so that a round which lost the token fails alone and
            // does not drag the following ones along.
            api.replaceToken(kToken);
            peer.setReply(QString::fromLatin1(operation.path), s.reply);
            std::string expected = operation.hidesOtherErrors ? s.hidden : s.passed;
            // For deleteUser, for example, the placeholder turns into
            // PttApiError.serverError(删除用户失败).
            if (expected == "fallback") expected = std::string("PttApiError.serverError(") + operation.fallback + ")";
            EXPECT_EQ(operation.run(api), expected);
            // No status of these operations forgets the login.
            EXPECT_EQ(api.currentToken(), kToken);
        }
    }
}

// The split of the table above must also hold when no connection comes about at all: addUser and
// updateUser report networkError, the others pass the transport error on.
TEST_F(AdminErrors, ARefusedConnectionFollowsTheSameSplit) {
    quint16 closedPort = 0;
    {
        // Lives only in this block. It obtains a real port and gives it up when destroyed, which
        // leaves a number where a connection should be refused.
        PlatformTestPeer gone;
        closedPort = gone.port();
    }
    // Needed even though nothing answers, because without a token the operations would end with
    // notAuthenticated before trying to connect.
    api.replaceToken(kToken);
    api.setServerUrl(QStringLiteral("http://127.0.0.1:%1").arg(closedPort));
    for (const Operation& operation : operations()) {
        EXPECT_EQ(operation.run(api), operation.hidesOtherErrors ? "PttApiError.networkError" : "NetworkTransportError")
            << operation.name;
    }
}

}  // namespace
