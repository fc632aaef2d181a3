// The platform client against a platform that means harm: replies past the
// size cap, redirects that would carry the token elsewhere or turn a POST
// into a GET, and a compressed body that unpacks far past the cap.
#include <gtest/gtest.h>

#include <QFile>
#include <QJsonArray>
#include <QJsonObject>

#include <array>
#include <cstdio>

#include "support/qt/PlatformTestPeer.h"
#include "support/qt/PttApiTestSupport.h"

using namespace ptt;
using namespace ptt::test;
using namespace std::chrono_literals;

namespace {

const QString kToken = QStringLiteral("tok-Hostile-51c2");
const QString kGroups = QStringLiteral("/group/list/mini");

class HostilePeer : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(peer.isListening());
        api.setServerUrl(peer.origin());
        api.replaceToken(kToken);
    }

    QCoro::Task<QJsonObject> post(QString path) {
        PttApiProbe::Request request;
        request.path = std::move(path);
        request.body = QByteArray(R"({"probe":1})");
        return api.send(std::move(request), PttApiProbe::StatusCheck::checkResponse);
    }
    QCoro::Task<QJsonObject> get(QString path) {
        PttApiProbe::Request request;
        request.method = "GET";
        request.path = std::move(path);
        request.body = std::nullopt;
        return api.send(std::move(request), PttApiProbe::StatusCheck::checkResponse);
    }

    template <typename T>
    static QString transportText(const TaskOutcome<T>& outcome) {
        const auto error = outcome.template errorAs<NetworkTransportError>();
        return error ? error->errorDescription() : QString();
    }

    PlatformTestPeer peer;
    PttApiProbe api;
};

// Resident-set figures of this process in kB ("VmRSS", "VmHWM").
qint64 statusKb(const char* field) {
    QFile file(QStringLiteral("/proc/self/status"));
    if (!file.open(QIODevice::ReadOnly)) return -1;
    for (const QByteArray& line : file.readAll().split('\n')) {
        if (line.startsWith(field)) return line.mid(qstrlen(field) + 1).trimmed().split(' ').front().toLongLong();
    }
    return -1;
}

// Starts a new peak ("VmHWM") from the resident set of now.
bool resetPeak() {
    QFile file(QStringLiteral("/proc/self/clear_refs"));
    return file.open(QIODevice::WriteOnly) && file.write("5") == 1;
}

TEST_F(HostilePeer, EveryOversizedReplyOfAProcessIsRefusedAndCostsNoMoreThanTheCap) {
    constexpr qint64 MB = 1 << 20;
    // Announced, or known only at its end; just past the cap, or far past it.
    const std::array replies{
        PeerReply::largeGroupList(PttApiService::kMaxReplyBytes + 4096),
        PeerReply::largeGroupList(100 * MB).chunkedBody(),
        PeerReply::largeGroupList(17 * MB).chunkedBody(),
        PeerReply::largeGroupList(100 * MB),
    };
    // Small replies pass before and after: the cap is per reply.
    peer.queueReply(kGroups, PeerReply::success(QJsonArray{}));
    for (const PeerReply& reply : replies) peer.queueReply(kGroups, reply);

    // What is checked is the cap, not the time limit: a loaded machine moves
    // the 100 MB slower than the limit of a real exchange allows.
    api.setExchangeTimeLimit(60s);
    ASSERT_EQ(describeOutcome(runTask(post(kGroups))), "ok");
    qint64 grewMb = 0;
    for (size_t i = 0; i < replies.size(); ++i) {
        const bool peakReset = resetPeak();
        const qint64 before = statusKb("VmRSS:");
        const auto outcome = runTask(post(kGroups), 90s);
        EXPECT_EQ(describeOutcome(outcome), "NetworkTransportError") << "reply " << i;
        EXPECT_EQ(transportText(outcome), QStringLiteral("服务器的回复过大。")) << "reply " << i;
        const qint64 peak = statusKb("VmHWM:");
        if (peakReset && before > 0 && peak > 0) grewMb = std::max(grewMb, (peak - before) / 1024);
    }
    std::printf("[ figure ] peak resident growth of one oversized reply (of four): %lld MB\n",
                static_cast<long long>(grewMb));
    // The cap and the buffers around it, the peer's included (a chunked
    // 100 MB reply still costs about 100 MB here); reading them whole took
    // ~0.9 GB for 100 MB.
    EXPECT_LT(grewMb, 160);
    peer.setReply(kGroups, PeerReply::success(QJsonArray{}));
    EXPECT_EQ(describeOutcome(runTask(post(kGroups))), "ok");
}

TEST_F(HostilePeer, OnlyRedirectsOfAGetWithinTheOriginAreFollowed) {
    PlatformTestPeer elsewhere;
    ASSERT_TRUE(elsewhere.isListening());
    elsewhere.setReply(kGroups, PeerReply::success(QJsonArray{}));
    elsewhere.setReply(QStringLiteral("/user/info"), PeerReply::success(QJsonObject{}));
    peer.setReply(QStringLiteral("/target"), PeerReply::success(QJsonObject{{"followed", true}}));
    const QByteArray here = peer.origin().toUtf8();
    const QByteArray there = elsewhere.origin().toUtf8();

    struct Case {
        const char* name;
        QByteArray method;
        int status;
        QByteArray location;
        bool followed;
    };
    const std::array cases{
        Case{"POST, 302 to another origin", "POST", 302, there + "/group/list/mini", false},
        Case{"POST, 307 to another origin", "POST", 307, there + "/group/list/mini", false},
        Case{"GET, 301 to another origin", "GET", 301, there + "/user/info", false},
        Case{"GET, 302 to another port of the host", "GET", 302, "http://localhost:" + there.split(':').last() + "/user/info", false},
        Case{"POST, 302 within the origin would become a GET", "POST", 302, "/target", false},
        Case{"POST, 303 within the origin would become a GET", "POST", 303, here + "/target", false},
        Case{"POST, 307 within the origin (its body cannot be sent again)", "POST", 307, "/target", false},
        Case{"POST, 308 within the origin", "POST", 308, here + "/target", false},
        Case{"GET, 308 within the origin", "GET", 308, here + "/target", true},
        Case{"GET, 302 within the origin", "GET", 302, "/target", true},
    };
    for (const Case& c : cases) {
        peer.clearRequests();
        elsewhere.clearRequests();
        peer.setReply(QStringLiteral("/start"), PeerReply::redirect(c.status, c.location));
        const auto outcome = runTask(c.method == "GET" ? get(QStringLiteral("/start")) : post(QStringLiteral("/start")));
        EXPECT_TRUE(elsewhere.requests().isEmpty()) << c.name;
        const QList<RecordedRequest> arrived = peer.requests(QStringLiteral("/target"));
        if (c.followed) {
            EXPECT_EQ(describeOutcome(outcome), "ok") << c.name << ": " << transportText(outcome).toStdString();
            ASSERT_EQ(arrived.size(), 1) << c.name;
            EXPECT_EQ(arrived.front().method, c.method) << c.name;
            EXPECT_EQ(arrived.front().header("x-token"), kToken.toUtf8()) << c.name;
        } else {
            EXPECT_EQ(describeOutcome(outcome), "NetworkTransportError") << c.name;
            EXPECT_TRUE(arrived.isEmpty()) << c.name;
        }
    }
}

// CRC-32 of the gzip trailer.
quint32 crc32(const QByteArray& bytes) {
    quint32 crc = 0xFFFFFFFFu;
    for (const char byte : bytes) {
        crc ^= static_cast<quint8>(byte);
        for (int bit = 0; bit < 8; ++bit) crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
    }
    return ~crc;
}

// `plain` as a gzip member: zlib's stream from qCompress without its length
// prefix, header and checksum, framed by gzip's header and trailer.
QByteArray gzip(const QByteArray& plain) {
    const QByteArray zlib = qCompress(plain, 9);
    QByteArray out("\x1f\x8b\x08\x00\x00\x00\x00\x00\x02\x03", 10);
    out += zlib.mid(4 + 2, zlib.size() - 4 - 2 - 4);
    const quint32 crc = crc32(plain);
    const quint32 size = static_cast<quint32>(plain.size());
    for (int i = 0; i < 4; ++i) out += static_cast<char>((crc >> (8 * i)) & 0xFF);
    for (int i = 0; i < 4; ++i) out += static_cast<char>((size >> (8 * i)) & 0xFF);
    return out;
}

TEST_F(HostilePeer, ACompressedReplyThatUnpacksPastTheCapIsATransportError) {
    // 64 MB of spaces (valid JSON padding) in about 64 kB on the wire.
    QByteArray plain = R"({"code":20000,"data":[)";
    plain += QByteArray(64 << 20, ' ');
    plain += "]}";
    const QByteArray packed = gzip(plain);
    plain.clear();
    ASSERT_LT(packed.size(), 1 << 20);
    peer.setReply(kGroups, PeerReply::raw(packed).withHeader("Content-Encoding", "gzip"));

    const auto outcome = runTask(post(kGroups), 30s);
    EXPECT_EQ(describeOutcome(outcome), "NetworkTransportError");

    // A small compressed reply is read as usual.
    peer.setReply(kGroups, PeerReply::raw(gzip(R"({"code":20000,"data":[]})")).withHeader("Content-Encoding", "gzip"));
    EXPECT_EQ(describeOutcome(runTask(post(kGroups))), "ok");
}

}  // namespace
