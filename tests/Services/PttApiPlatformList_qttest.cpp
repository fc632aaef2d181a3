// The public server list, the PlatformServer record and the voice host.
#include <gtest/gtest.h>

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSet>

#include "support/qt/PlatformTestPeer.h"
#include "support/qt/PttApiTestSupport.h"

using namespace ptt;
using namespace ptt::test;

namespace {

class PlatformList : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(peer.isListening());
        ASSERT_TRUE(PttApiService::setPlatformOrigin(peer.origin()));
    }
    void TearDown() override { PttApiService::setPlatformOrigin(QString()); }

    TaskOutcome<QList<PlatformServer>> fetch() { return runTask(PttApiService::fetchPlatformList()); }

    PlatformTestPeer peer;
};

TEST_F(PlatformList, RowsBecomeServersInReplyOrder) {
    peer.setReply(QStringLiteral("/platform/list"), PeerReply::raw(R"({"code":20000,"data":{"items":[
        {"name":"华东","host":"east.example.org","port":"60050","online":3,"total":10,"extra":true},
        {"name":"数字端口","host":"n.example.org","port":60050},
        {"name":"无计数","host":"zero.example.org","port":"7000"},
        {"host":"nameless.example.org","port":"1"},
        {"name":"小数","host":"f.example.org","port":"+123","online":5.0,"total":"9"}
    ]}})"));
    const auto outcome = fetch();
    ASSERT_EQ(describeOutcome(outcome), "ok");
    const QList<PlatformServer> expected = {
        {"华东", "east.example.org", "60050", 3, 10, false},
        {"无计数", "zero.example.org", "7000", 0, 0, false},
        {"小数", "f.example.org", "+123", 5, 0, false},
    };
    EXPECT_EQ(*outcome.value, expected);
    EXPECT_EQ(outcome.value->at(1).onlineInfo(), QStringLiteral("0/0 在线"));
    EXPECT_EQ(outcome.value->at(0).onlineInfo(), QStringLiteral("3/10 在线"));
}

TEST_F(PlatformList, TheRequestCarriesNoTokenAndAnEmptyObject) {
    // A logged-in client elsewhere in the process changes nothing here.
    PttApiProbe api;
    api.replaceToken(QStringLiteral("tok-List-1c"));
    peer.setReply(QStringLiteral("/platform/list"), PeerReply::success(QJsonObject{{"items", QJsonArray{}}}));
    ASSERT_EQ(describeOutcome(fetch()), "ok");
    ASSERT_EQ(peer.requests().size(), 1);
    const RecordedRequest& request = peer.requests().front();
    EXPECT_EQ(request.method, "POST");
    EXPECT_EQ(request.path, "/platform/list");
    EXPECT_EQ(request.body, "{}");
    EXPECT_EQ(request.header("Content-Type"), "application/json");
    EXPECT_EQ(request.header("Accept"), "application/json");
    EXPECT_FALSE(request.header("x-token").has_value());
}

TEST_F(PlatformList, RepliesThatAreNoList) {
    const std::pair<PeerReply, const char*> cases[] = {
        {PeerReply::envelope(60204, QJsonObject{{"items", QJsonArray{}}}),
         "PttApiError.serverError(获取服务器列表失败)"},
        {PeerReply::envelope(60204, QJsonValue::Undefined, QStringLiteral("维护中")),
         "PttApiError.serverError(维护中)"},
        {PeerReply::raw(R"({"code":"20000"})"), "PttApiError.serverError(获取服务器列表失败)"},
        {PeerReply::statusOnly(401), "PttApiError.networkError"},
        {PeerReply::raw(R"({"code":20000})", 201), "PttApiError.networkError"},
        {PeerReply::raw(R"([{"code":20000}])"), "PttApiError.parseError"},
        {PeerReply::raw("<html/>"), "JsonReaderError"},
    };
    for (const auto& [reply, expected] : cases) {
        peer.setReply(QStringLiteral("/platform/list"), reply);
        EXPECT_EQ(describeOutcome(fetch()), expected) << reply.body.toStdString();
    }
}

TEST_F(PlatformList, ListsOfAnotherShapeAreEmpty) {
    const char* bodies[] = {
        R"({"code":20000})",
        R"({"code":20000,"data":[{"name":"a","host":"h","port":"1"}]})",
        R"({"code":20000,"data":{"items":{"a":{"name":"a","host":"h","port":"1"}}}})",
        R"({"code":20000,"data":{"items":[{"name":"a","host":"h","port":"1"},null]}})",
    };
    for (const char* body : bodies) {
        peer.setReply(QStringLiteral("/platform/list"), PeerReply::raw(body));
        const auto outcome = fetch();
        ASSERT_EQ(describeOutcome(outcome), "ok") << body;
        EXPECT_TRUE(outcome.value->isEmpty()) << body;
    }
}

TEST(PlatformOrigin, OverrideEnvironmentAndBuiltInValue) {
    const QString builtIn = PttApiService::builtInPlatformOrigin();
    EXPECT_TRUE(builtIn.startsWith(QLatin1String("https://")));
    qunsetenv("VELTRANO_PLATFORM_ORIGIN");
    EXPECT_EQ(PttApiService::platformOrigin(), builtIn);

    // The environment counts only with an http(s) URL in it.
    qputenv("VELTRANO_PLATFORM_ORIGIN", "ftp://platform.example.org");
    EXPECT_EQ(PttApiService::platformOrigin(), builtIn);
    qputenv("VELTRANO_PLATFORM_ORIGIN", "http://127.0.0.1:8081/");
    EXPECT_EQ(PttApiService::platformOrigin(), QStringLiteral("http://127.0.0.1:8081"));

    for (const char* refused : {"platform.example.org", "ftp://platform.example.org", "file:///tmp", "https://"}) {
        EXPECT_FALSE(PttApiService::setPlatformOrigin(QString::fromUtf8(refused))) << refused;
        EXPECT_EQ(PttApiService::platformOrigin(), QStringLiteral("http://127.0.0.1:8081"));
    }
    EXPECT_TRUE(PttApiService::setPlatformOrigin(QStringLiteral("http://127.0.0.1:8080/")));
    EXPECT_EQ(PttApiService::platformOrigin(), QStringLiteral("http://127.0.0.1:8080"));
    // A new client starts at the origin in force.
    EXPECT_EQ(PttApiService().getServerUrl(), QStringLiteral("http://127.0.0.1:8080"));

    EXPECT_TRUE(PttApiService::setPlatformOrigin(QString()));
    qunsetenv("VELTRANO_PLATFORM_ORIGIN");
    EXPECT_EQ(PttApiService::platformOrigin(), builtIn);
}

TEST(PlatformServerRecord, UdpPortReadsOnlyAWholeDecimalText) {
    const std::pair<const char*, uint16_t> cases[] = {
        {"60050", 60050}, {"+123", 123},    {"0", 0},         {"-0", 0},
        {"00080", 80},    {"65535", 65535}, {"", 60050},      {"abc", 60050},
        {"70000", 60050}, {" 7000", 60050}, {"7000 ", 60050}, {"+", 60050},
        {"-1", 60050},    {"++1", 60050},   {"65536", 60050}, {"99999999999999999999", 60050},
        {"１２", 60050},
    };
    for (const auto& [port, expected] : cases) {
        EXPECT_EQ(PlatformServer::custom("n", "h", QString::fromUtf8(port)).udpPort(), expected) << port;
    }
}

TEST(PlatformServerRecord, DerivedValuesEqualityAndHashing) {
    const PlatformServer listed{"华东", "10.0.0.5", "60050", 3, 10, false};
    EXPECT_EQ(listed.id(), QStringLiteral("10.0.0.5:60050"));
    EXPECT_EQ(listed.url(), QStringLiteral("https://10.0.0.5"));
    EXPECT_EQ(listed.onlineInfo(), QStringLiteral("3/10 在线"));

    const PlatformServer custom = PlatformServer::custom(" 我的 ", "10.0.0.5", "");
    EXPECT_EQ(custom, (PlatformServer{" 我的 ", "10.0.0.5", "", 0, 0, true}));
    EXPECT_EQ(custom.id(), QStringLiteral("10.0.0.5:"));
    EXPECT_EQ(custom.url(), QStringLiteral("https://10.0.0.5"));
    EXPECT_EQ(custom.onlineInfo(), QStringLiteral("自定义"));

    // Same id, different counts: different values.
    PlatformServer busier = listed;
    busier.online = 4;
    EXPECT_EQ(busier.id(), listed.id());
    EXPECT_NE(busier, listed);
    EXPECT_EQ(PlatformServer::custom("a", "h", "1").id(), PlatformServer::custom("b", "h", "1").id());

    const QSet<PlatformServer> set{listed, busier, listed, custom};
    EXPECT_EQ(set.size(), 3);
    EXPECT_EQ(qHash(listed), qHash(PlatformServer(listed)));
}

TEST(PlatformServerRecord, StoredFormRoundTripsAndIsStrict) {
    const QList<PlatformServer> servers = {
        PlatformServer::custom("我的服务器", "ptt.example.org", "60050"),
        {"华东", "east.example.org", "7000", 3, 10, false},
    };
    const QByteArray document = PlatformServer::encodeStoredList(servers);
    EXPECT_EQ(QJsonDocument::fromJson(document).array().at(0).toObject(), (QJsonObject{{"name", "我的服务器"},
                                                                                       {"host", "ptt.example.org"},
                                                                                       {"port", "60050"},
                                                                                       {"online", 0},
                                                                                       {"total", 0},
                                                                                       {"isCustom", true}}));
    EXPECT_EQ(PlatformServer::decodeStoredList(document), servers);

    const std::pair<const char*, bool> documents[] = {
        {R"([])", true},
        {R"([{"name":"a","host":"h","port":"1","online":0,"total":0,"isCustom":true,"other":1}])", true},
        {R"([{"name":"a","host":"h","port":"1","online":0,"total":0}])", false},
        {R"([{"name":"a","host":"h","port":"1","online":0,"total":0,"isCustom":true},
             {"name":"b","host":"h","port":"2","online":0,"total":0}])",
         false},
        {R"([{"name":"a","host":"h","port":1,"online":0,"total":0,"isCustom":true}])", false},
        {R"([{"name":"a","host":"h","port":"1","online":"0","total":0,"isCustom":true}])", false},
        {R"([{"name":"a","host":"h","port":"1","online":0,"total":0,"isCustom":1}])", false},
        {R"({"name":"a"})", false},
        {R"([5])", false},
        {"not json", false},
    };
    for (const auto& [text, readable] : documents) {
        EXPECT_EQ(PlatformServer::decodeStoredList(text).has_value(), readable) << text;
    }
}

TEST(VoiceHost, IsTheHostOfTheBaseUrl) {
    PttApiService api;
    const std::pair<const char*, QString> cases[] = {
        {"http://10.1.2.3:8080/api", QStringLiteral("10.1.2.3")},
        {"https://user:secret@ptt.example.org/x?y=1", QStringLiteral("ptt.example.org")},
        {"https://[::1]:443", QStringLiteral("::1")},
        {"ptt.example.org", PttApiService::defaultVoiceHost()},
        {"", PttApiService::defaultVoiceHost()},
        {"http://bad host/", PttApiService::defaultVoiceHost()},
        {"https://", PttApiService::defaultVoiceHost()},
    };
    for (const auto& [base, host] : cases) {
        api.setServerUrl(QString::fromUtf8(base));
        EXPECT_EQ(api.extractUdpHost(), host) << base;
    }
    EXPECT_FALSE(PttApiService::defaultVoiceHost().isEmpty());
}

}  // namespace
