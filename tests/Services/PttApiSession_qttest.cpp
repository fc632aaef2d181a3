// Login, user information, password change and logout against the loopback
// platform.
#include <gtest/gtest.h>

#include <QJsonArray>
#include <QJsonObject>

#include "PTTInfra/Runtime/Log.h"
#include "support/qt/PlatformTestPeer.h"
#include "support/qt/PttApiTestSupport.h"

using namespace ptt;
using namespace ptt::test;

namespace {

// Runs login, user information, password change and logout against an HTTP peer on loopback and
// checks how each reply affects the outcome and the stored token. A test scripts a reply per path
// with setReply, runs the call to its end through runTask, compares the outcome as text, and then
// reads the recorded requests or the probe's current token. The fixture gives each test a new peer
// and probe, but within a loop the token and the recorded requests carry over from case to case.
// The last test searches the logs for these constants as plain substrings.
const QString kPassword = QStringLiteral("pw-Session-Q9x!");
const QString kToken = QStringLiteral("tok-Session-5d2e91");
// Must differ from kToken, so that a login that stored its token can be told from one that left
// the old token in place.
const QString kEarlierToken = QStringLiteral("tok-Earlier-0b77");

class Session : public ::testing::Test {
protected:
    void SetUp() override {
        // A fatal failure in SetUp makes GoogleTest skip the test body, so no test runs without a
        // listening peer.
        ASSERT_TRUE(peer.isListening());
        api.setServerUrl(peer.origin());
    }

    // The spaces around the callsign matter: the first test expects them in the request body, so a
    // client that trimmed its input would fail there.
    TaskOutcome<LoginResult> login() { return runTask(api.login(QStringLiteral(" BG0AAA "), kPassword)); }

    // Declared before the probe and so destroyed after it; the peer outlives the client that talks
    // to it.
    PlatformTestPeer peer;
    PttApiProbe api;
};

TEST_F(Session, LoginSendsTheCredentialsUnchangedAndKeepsTheToken) {
    peer.setReply(QStringLiteral("/user/login"), PeerReply::success(QJsonObject{{"token", kToken}}));
    peer.setReply(QStringLiteral("/user/info"), PeerReply::success(QJsonObject{}));

    const auto result = login();
    ASSERT_EQ(describeOutcome(result), "ok");
    EXPECT_EQ(result.value->token, kToken);

    const RecordedRequest request = peer.requests(QStringLiteral("/user/login")).front();
    EXPECT_EQ(request.method, "POST");
    EXPECT_FALSE(request.header("x-token").has_value());
    EXPECT_EQ(request.json(), QJsonValue(QJsonObject{{"username", " BG0AAA "}, {"password", kPassword}}));

    // A second call shows that the client itself kept the token: it goes out as the bare value of
    // x-token, with no prefix.
    ASSERT_EQ(describeOutcome(runTask(api.getUserInfo())), "ok");
    EXPECT_EQ(peer.requests(QStringLiteral("/user/info")).front().header("x-token"), kToken.toUtf8());
}

TEST_F(Session, LoginRepliesThatGiveNoTokenLeaveTheEarlierOne) {
    struct Case {
        PeerReply reply;
        const char* expected;
    };
    // Code 60204 counts as success. A successful envelope whose token is empty, not a string,
    // absent or inside an array gives one fixed message; a refusal shows the server's message, or
    // a fallback if there is none. Valid JSON that is no object is a parseError, while text that
    // is no JSON is a JsonReaderError.
    const Case cases[] = {
        {PeerReply::envelope(60204, QJsonObject{{"token", kToken}}), "ok"},
        {PeerReply::success(QJsonObject{{"token", ""}}), "PttApiError.serverError(用户名或密码错误)"},
        {PeerReply::success(QJsonObject{{"token", 12345}}), "PttApiError.serverError(用户名或密码错误)"},
        {PeerReply::success(QJsonObject{}), "PttApiError.serverError(用户名或密码错误)"},
        {PeerReply::success(QJsonArray{QJsonObject{{"token", kToken}}}), "PttApiError.serverError(用户名或密码错误)"},
        {PeerReply::success(), "PttApiError.serverError(用户名或密码错误)"},
        {PeerReply::envelope(40100, QJsonValue::Undefined, QStringLiteral("密码错误")),
         "PttApiError.serverError(密码错误)"},
        {PeerReply::envelope(40100), "PttApiError.serverError(登录失败)"},
        // A refused login is no expired session: the status check is exact 200.
        {PeerReply::statusOnly(401), "PttApiError.networkError"},
        {PeerReply::statusOnly(403), "PttApiError.networkError"},
        {PeerReply::raw("[]"), "PttApiError.parseError"},
        {PeerReply::raw("oops"), "JsonReaderError"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.reply.body.toStdString() + " status " + std::to_string(c.reply.status));
        // Set anew for each case, because the first one succeeds and replaces it with kToken.
        api.replaceToken(kEarlierToken);
        peer.setReply(QStringLiteral("/user/login"), c.reply);
        const auto outcome = login();
        EXPECT_EQ(describeOutcome(outcome), c.expected);
        // Only the first case ends without an error and stores kToken; the other eleven must leave
        // the earlier token.
        EXPECT_EQ(api.currentToken(), outcome.error ? kEarlierToken : kToken);
    }
}

TEST_F(Session, UserInformationFieldsAndTheirDefaults) {
    struct Case {
        const char* data;
        UserInfo expected;
    };
    // A field of the wrong JSON type takes its default and does not fail the reply: ssid "9"
    // becomes 106, group_id "12" becomes 0. A real ssid of 0 is kept, and 7.0 is read as 7. The
    // admin role is case-sensitive, and one entry that is no string spoils the whole list, so
    // ["admin",5] gives false.
    const Case cases[] = {
        {R"({})", UserInfo{0, "", 106, false, 0, std::nullopt, std::nullopt}},
        {R"({"id":7,"callsign":"BG0AAA","ssid":9,"roles":["user","admin"],"group_id":12,"dmrid":"4601234","mdcid":"0A"})",
         UserInfo{7, "BG0AAA", 9, true, 12, QStringLiteral("4601234"), QStringLiteral("0A")}},
        {R"({"ssid":"9","roles":["Admin"],"dmrid":4601234,"mdcid":null})",
         UserInfo{0, "", 106, false, 0, std::nullopt, std::nullopt}},
        {R"({"id":7.0,"ssid":0,"roles":["admin",5],"group_id":"12","callsign":5})",
         UserInfo{7, "", 0, false, 0, std::nullopt, std::nullopt}},
    };
    api.replaceToken(kToken);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.data);
        // The data is spliced in as raw text, so that forms such as 7.0 reach the client's parser
        // as written.
        peer.setReply(QStringLiteral("/user/info"),
                      PeerReply::raw(QByteArray(R"({"code":20000,"data":)") + c.data + "}"));
        const auto outcome = runTask(api.getUserInfo());
        ASSERT_EQ(describeOutcome(outcome), "ok");
        EXPECT_EQ(*outcome.value, c.expected);
    }
}

TEST_F(Session, UserInformationFailures) {
    const std::pair<PeerReply, const char*> cases[] = {
        {PeerReply::success(), "PttApiError.parseError"},
        {PeerReply::success(QJsonArray{}), "PttApiError.parseError"},
        {PeerReply::envelope(50000), "PttApiError.serverError(获取用户信息失败)"},
        {PeerReply::envelope(50000, QJsonObject{}, QStringLiteral("没有此用户")),
         "PttApiError.serverError(没有此用户)"},
    };
    for (const auto& [reply, expected] : cases) {
        api.replaceToken(kToken);
        peer.setReply(QStringLiteral("/user/info"), reply);
        EXPECT_EQ(describeOutcome(runTask(api.getUserInfo())), expected) << reply.body.toStdString();
        // Neither a malformed reply nor a refusal by envelope code costs the user the stored
        // token.
        EXPECT_EQ(api.currentToken(), kToken);
    }
}

TEST_F(Session, PasswordChange) {
    api.replaceToken(kToken);
    const std::pair<PeerReply, const char*> cases[] = {
        {PeerReply::success(), "ok"},
        {PeerReply::envelope(60204), "ok"},
        {PeerReply::envelope(40000), "PttApiError.serverError(修改密码失败)"},
        {PeerReply::envelope(40000, QJsonValue::Undefined, QStringLiteral("密码太短")),
         "PttApiError.serverError(密码太短)"},
        {PeerReply::statusOnly(403), "PttApiError.networkError"},
    };
    for (const auto& [reply, expected] : cases) {
        peer.setReply(QStringLiteral("/user/password"), reply);
        EXPECT_EQ(describeOutcome(runTask(api.changePassword(31, QStringLiteral("pw-Changed-8")))), expected);
        EXPECT_EQ(api.currentToken(), kToken);
    }
    // The loop sends the same body each time, so the last request stands for them all; the id
    // travels as a number.
    EXPECT_EQ(peer.requests().back().json(), QJsonValue(QJsonObject{{"id", 31}, {"password", "pw-Changed-8"}}));
}

TEST_F(Session, LogoutForgetsTheTokenLocally) {
    const QString base = api.getServerUrl();
    api.logout();  // nothing to forget: no effect
    api.replaceToken(kToken);
    api.logout();
    EXPECT_FALSE(api.currentToken().has_value());
    EXPECT_EQ(api.getServerUrl(), base);
    // Without a token the call fails before anything is sent. The empty request list below proves
    // that, and also that logout itself contacts no server.
    EXPECT_EQ(describeOutcome(runTask(api.getUserInfo())), "PttApiError.notAuthenticated");
    EXPECT_TRUE(peer.requests().isEmpty());
}

// Nothing the client logs carries a password, a token or a request body,
// whichever way an exchange ends.
TEST_F(Session, LogsCarryNoPasswordAndNoToken) {
    // Static because a Qt message handler is a plain function pointer: the lambda can't capture,
    // but it can reach a static. It is cleared since it would outlive a repeated run of the test.
    static QStringList qtMessages;
    qtMessages.clear();
    const QtMessageHandler previous = qInstallMessageHandler(
        [](QtMsgType, const QMessageLogContext&, const QString& message) { qtMessages.append(message); });
    ScopedLogCapture capture;

    peer.setReply(QStringLiteral("/user/login"), PeerReply::success(QJsonObject{{"token", kToken}}));
    peer.setReply(QStringLiteral("/user/info"), PeerReply::statusOnly(401));
    peer.setReply(QStringLiteral("/user/password"), PeerReply::raw("not json"));
    ASSERT_EQ(describeOutcome(login()), "ok");
    runTask(api.changePassword(1, kPassword));
    runTask(api.getUserInfo());
    // Puts a token in place whatever the 401 did to it, so that the last exchange has one that
    // could leak.
    api.replaceToken(kToken);
    // Port 1 on loopback normally has no listener, so this exchange ends without any reply, after
    // the success, the bad status and the malformed body above.
    api.setServerUrl(QStringLiteral("http://127.0.0.1:1"));
    runTask(api.changePassword(1, kPassword));
    qInstallMessageHandler(previous);

    // Without this, an empty log would pass the loop below with nothing checked.
    EXPECT_FALSE(capture->messages().empty());
    for (const std::string& line : capture->messages()) {
        // The lines themselves are not printed: they would leak what they carry.
        EXPECT_EQ(line.find(kPassword.toStdString()), std::string::npos) << "a log line carries the password";
        EXPECT_EQ(line.find(kToken.toStdString()), std::string::npos) << "a log line carries the token";
    }
    // Qt's own messages bypass the project's log capture and are searched separately.
    for (const QString& line : qtMessages) {
        EXPECT_FALSE(line.contains(kPassword));
        EXPECT_FALSE(line.contains(kToken));
    }
}

}  // namespace
