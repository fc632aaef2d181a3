// The request frame every platform operation follows: token, URL, headers,
// status checks, JSON reader and envelope, against the loopback platform.
#include <gtest/gtest.h>

#include <QJsonArray>
#include <QJsonObject>

#include "support/qt/PlatformTestPeer.h"
#include "support/qt/PttApiTestSupport.h"

using namespace ptt;
using namespace ptt::test;
using namespace std::chrono_literals;

namespace {

const QString kToken = QStringLiteral("tok-Frame-7f3a");

class RequestFrame : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(peer.isListening());
        api.setServerUrl(peer.origin());
    }

    // The group list is the other operation whose status check forgets the
    // token on 401/403; its frame is reached through the probe.
    QCoro::Task<QJsonObject> groupList() {
        PttApiProbe::Request request;
        request.path = QStringLiteral("/group/list/mini");
        return api.send(std::move(request), PttApiProbe::StatusCheck::checkResponse);
    }

    PlatformTestPeer peer;
    PttApiProbe api;
};

TEST_F(RequestFrame, WithoutTokenNothingIsSentAndTheErrorIsNotAuthenticated) {
    EXPECT_EQ(describeOutcome(runTask(api.getUserInfo())), "PttApiError.notAuthenticated");
    EXPECT_EQ(describeOutcome(runTask(api.changePassword(1, QStringLiteral("pw-NoToken-1")))),
              "PttApiError.notAuthenticated");
    EXPECT_EQ(describeOutcome(runTask(groupList())), "PttApiError.notAuthenticated");
    // Even an unusable base URL is not looked at before the token.
    api.setServerUrl(QStringLiteral("not a url"));
    EXPECT_EQ(describeOutcome(runTask(api.getUserInfo())), "PttApiError.notAuthenticated");
    EXPECT_TRUE(peer.requests().isEmpty());
}

TEST_F(RequestFrame, AnEmptyTokenStillCountsAsPresentAndIsSentAsIs) {
    api.replaceToken(QString());
    peer.setReply(QStringLiteral("/user/info"), PeerReply::success(QJsonObject{}));
    EXPECT_EQ(describeOutcome(runTask(api.getUserInfo())), "ok");
    ASSERT_EQ(peer.requests().size(), 1);
    EXPECT_EQ(peer.requests().front().header("x-token"), QByteArray());
}

TEST_F(RequestFrame, HeadersAndBodiesOfGetAndPost) {
    api.replaceToken(kToken);
    peer.setReply(QStringLiteral("/user/info"), PeerReply::success(QJsonObject{}));
    peer.setReply(QStringLiteral("/user/password"), PeerReply::success());
    ASSERT_EQ(describeOutcome(runTask(api.getUserInfo())), "ok");
    ASSERT_EQ(describeOutcome(runTask(api.changePassword(42, QStringLiteral(" pw-New 2 ")))), "ok");

    ASSERT_EQ(peer.requests().size(), 2);
    const RecordedRequest& get = peer.requests()[0];
    EXPECT_EQ(get.method, "GET");
    EXPECT_EQ(get.path, "/user/info");
    EXPECT_EQ(get.header("Accept"), "application/json");
    EXPECT_EQ(get.header("x-token"), kToken.toUtf8());
    EXPECT_FALSE(get.header("Content-Type").has_value());
    EXPECT_TRUE(get.body.isEmpty());

    const RecordedRequest& post = peer.requests()[1];
    EXPECT_EQ(post.method, "POST");
    EXPECT_EQ(post.header("Content-Type"), "application/json");
    EXPECT_EQ(post.header("Accept"), "application/json");
    EXPECT_EQ(post.header("x-token"), kToken.toUtf8());
    // Integers stay numbers, texts stay unchanged.
    EXPECT_EQ(post.json(), QJsonValue(QJsonObject{{"id", 42}, {"password", " pw-New 2 "}}));
}

TEST_F(RequestFrame, StatusChecksAndWhatBecomesOfTheToken) {
    struct Case {
        const char* operation;  // "info", "groups" (checkResponse) or "password" (exact 200)
        int status;
        const char* expected;
        bool tokenKept;
    };
    const Case cases[] = {
        {"info", 401, "PttApiError.tokenExpired", false},
        {"info", 403, "PttApiError.tokenExpired", false},
        {"groups", 401, "PttApiError.tokenExpired", false},
        {"groups", 403, "PttApiError.tokenExpired", false},
        {"info", 500, "PttApiError.networkError", true},
        {"info", 404, "PttApiError.networkError", true},
        // 2xx passes checkResponse; the empty body then fails in the reader.
        {"info", 204, "JsonReaderError", true},
        {"groups", 201, "ok", true},
        {"password", 201, "PttApiError.networkError", true},
        {"password", 204, "PttApiError.networkError", true},
        {"password", 401, "PttApiError.networkError", true},
        {"password", 403, "PttApiError.networkError", true},
        {"password", 500, "PttApiError.networkError", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.operation) + " " + std::to_string(c.status));
        api.replaceToken(kToken);
        const QByteArray body = c.status == 204 ? QByteArray() : QByteArray(R"({"code":20000,"data":{}})");
        for (const char* path : {"/user/info", "/group/list/mini", "/user/password"}) {
            peer.setReply(QString::fromLatin1(path), PeerReply::raw(body, c.status));
        }
        std::string outcome;
        if (std::string(c.operation) == "info") outcome = describeOutcome(runTask(api.getUserInfo()));
        if (std::string(c.operation) == "groups") outcome = describeOutcome(runTask(groupList()));
        if (std::string(c.operation) == "password") {
            outcome = describeOutcome(runTask(api.changePassword(1, QStringLiteral("pw-Status-9"))));
        }
        EXPECT_EQ(outcome, c.expected);
        EXPECT_EQ(api.currentToken().has_value(), c.tokenKept);
    }
}

TEST_F(RequestFrame, AForgottenTokenStopsTheNextOperationBeforeAnyTraffic) {
    api.replaceToken(kToken);
    peer.setReply(QStringLiteral("/group/list/mini"), PeerReply::statusOnly(401));
    EXPECT_EQ(describeOutcome(runTask(groupList())), "PttApiError.tokenExpired");
    peer.clearRequests();
    EXPECT_EQ(describeOutcome(runTask(api.getUserInfo())), "PttApiError.notAuthenticated");
    EXPECT_TRUE(peer.requests().isEmpty());
}

TEST_F(RequestFrame, ReplyBodiesAndEnvelopes) {
    struct Case {
        QByteArray body;
        const char* expected;
    };
    const Case cases[] = {
        {R"({"code":20000})", "ok"},
        {R"({"code":60204,"message":"whatever"})", "ok"},
        {R"({"code":20000.0})", "ok"},
        {R"({"code":"20000","message":"code as text"})", "PttApiError.serverError(code as text)"},
        {R"({"code":500,"message":"服务器忙"})", "PttApiError.serverError(服务器忙)"},
        {R"({"code":500})", "PttApiError.serverError(修改密码失败)"},
        {R"({"code":500,"message":7})", "PttApiError.serverError(修改密码失败)"},
        {R"({"code":20000.5,"message":null})", "PttApiError.serverError(修改密码失败)"},
        {R"({"code":true})", "PttApiError.serverError(修改密码失败)"},
        {R"({"message":"no code"})", "PttApiError.serverError(no code)"},
        {R"([{"code":20000}])", "PttApiError.parseError"},
        {R"([])", "PttApiError.parseError"},
        {"<html>busy</html>", "JsonReaderError"},
        {R"({"code":20000)", "JsonReaderError"},
        {"20000", "JsonReaderError"},
        {R"("text")", "JsonReaderError"},
        {"null", "JsonReaderError"},
        {"true", "JsonReaderError"},
        {"", "JsonReaderError"},
        {"\xff\xfe{}", "JsonReaderError"},
    };
    api.replaceToken(kToken);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.body.toStdString());
        peer.setReply(QStringLiteral("/user/password"), PeerReply::raw(c.body));
        EXPECT_EQ(describeOutcome(runTask(api.changePassword(1, QStringLiteral("pw-Body-3")))), c.expected);
        EXPECT_TRUE(api.currentToken().has_value());
    }
}

TEST_F(RequestFrame, BaseUrlIsStoredWithoutOneFinalSlash) {
    const std::pair<const char*, const char*> cases[] = {
        {"https://ptt.example.org/", "https://ptt.example.org"},
        {"https://ptt.example.org//", "https://ptt.example.org/"},
        {"https://ptt.example.org", "https://ptt.example.org"},
        {"http://10.1.2.3:8080/api/", "http://10.1.2.3:8080/api"},
        {"", ""},
        {"/", ""},
    };
    for (const auto& [given, stored] : cases) {
        api.setServerUrl(QString::fromUtf8(given));
        EXPECT_EQ(api.getServerUrl(), QString::fromUtf8(stored)) << given;
    }
}

TEST_F(RequestFrame, OnlyHttpAndHttpsBaseUrlsAreUsed) {
    const std::pair<const char*, const char*> cases[] = {
        {"", "PttApiError.invalidURL(/user/login)"},
        {"https:", "PttApiError.invalidURL(https:/user/login)"},
        {"ftp://127.0.0.1", "PttApiError.invalidURL(ftp://127.0.0.1/user/login)"},
        {"file:///etc", "PttApiError.invalidURL(file:///etc/user/login)"},
        {"http://bad host", "PttApiError.invalidURL(http://bad host/user/login)"},
    };
    for (const auto& [base, expected] : cases) {
        api.setServerUrl(QString::fromUtf8(base));
        EXPECT_EQ(describeOutcome(runTask(api.login(QStringLiteral("u"), QStringLiteral("pw-Url-5")))), expected)
            << base;
    }
    EXPECT_TRUE(peer.requests().isEmpty());
    EXPECT_EQ(PttApiError::invalidURL(QStringLiteral("x:/y")).errorDescription(), QStringLiteral("无效的 URL: x:/y"));
}

TEST_F(RequestFrame, TransportFailuresPassThroughUnchangedAndKeepTheToken) {
    api.replaceToken(kToken);
    peer.setReply(QStringLiteral("/user/info"), PeerReply::garbage("SSH-2.0-not-http\r\n\r\n"));
    EXPECT_EQ(describeOutcome(runTask(api.getUserInfo())), "NetworkTransportError");

    quint16 closedPort = 0;
    {
        PlatformTestPeer gone;
        closedPort = gone.port();
    }
    api.setServerUrl(QStringLiteral("http://127.0.0.1:%1").arg(closedPort));
    const auto refused = runTask(api.getUserInfo());
    EXPECT_EQ(describeOutcome(refused), "NetworkTransportError");
    ASSERT_TRUE(refused.errorAs<NetworkTransportError>().has_value());
    EXPECT_EQ(refused.errorAs<NetworkTransportError>()->code(), QNetworkReply::ConnectionRefusedError);
    EXPECT_EQ(api.currentToken(), kToken);
}

// The exchange has one limit for its whole length: a reply whose bytes keep
// trickling in is cut off as surely as a silent one.
TEST_F(RequestFrame, TheTimeLimitCoversTheWholeExchange) {
    api.replaceToken(kToken);
    api.setExchangeTimeLimit(400ms);
    const PeerReply fine = PeerReply::success(QJsonObject{{"callsign", "BG0AAA"}});
    struct Case {
        PeerReply reply;
        const char* expected;
    };
    const Case cases[] = {
        {fine, "ok"},
        {fine.trickled(3, 50ms), "ok"},
        {fine.withDelay(1500ms), "NetworkTransportError.timeout"},
        {fine.trickled(15, 100ms), "NetworkTransportError.timeout"},
    };
    for (const Case& c : cases) {
        peer.setReply(QStringLiteral("/user/info"), c.reply);
        EXPECT_EQ(describeOutcome(runTask(api.getUserInfo())), c.expected);
        EXPECT_EQ(api.currentToken(), kToken);
    }
}

TEST_F(RequestFrame, AReplySlowerThanTenSecondsFails) {
    api.replaceToken(kToken);
    peer.setReply(QStringLiteral("/user/info"), PeerReply::success(QJsonObject{}).withDelay(12s));
    const auto outcome = runTask(api.getUserInfo(), 20s);
    EXPECT_EQ(describeOutcome(outcome), "NetworkTransportError.timeout");
    ASSERT_TRUE(outcome.errorAs<NetworkTransportError>().has_value());
    EXPECT_EQ(outcome.errorAs<NetworkTransportError>()->errorDescription(), QStringLiteral("请求超时。"));
}

// An operation keeps what it needs (the network session among it): the
// service may go away while a reply is on its way.
TEST_F(RequestFrame, AnOperationOutlivesItsService) {
    auto service = std::make_unique<PttApiProbe>();
    service->setServerUrl(peer.origin());
    service->replaceToken(kToken);
    peer.setReply(QStringLiteral("/user/info"),
                  PeerReply::success(QJsonObject{{"callsign", "BG0AAA"}}).withDelay(200ms));
    QCoro::Task<UserInfo> pending = service->getUserInfo();
    service.reset();
    const auto outcome = runTask(std::move(pending));
    ASSERT_EQ(describeOutcome(outcome), "ok");
    EXPECT_EQ(outcome.value->callsign, QStringLiteral("BG0AAA"));
}

TEST(PttApiErrorTexts, DescriptionsAndExpiry) {
    const std::pair<PttApiError, const char*> cases[] = {
        {PttApiError::serverError(QStringLiteral("用户名或密码错误")), "用户名或密码错误"},
        {PttApiError::invalidURL(QStringLiteral("http://")), "无效的 URL: http://"},
        {PttApiError::networkError(), "网络请求失败"},
        {PttApiError::parseError(), "数据解析失败"},
        {PttApiError::notAuthenticated(), "未登录"},
        {PttApiError::tokenExpired(), "登录已过期，请重新登录"},
    };
    for (const auto& [error, text] : cases) {
        EXPECT_EQ(error.errorDescription(), QString::fromUtf8(text));
        EXPECT_STREQ(error.what(), text);
        EXPECT_EQ(describeError(error), QString::fromUtf8(text));
        EXPECT_EQ(error.isTokenExpired(), error.kind() == PttApiError::Kind::tokenExpired);
    }
}

}  // namespace
