/*
 * Plays received calls to the connected client and reacts to what that client sends. The call
 * timer opens a call when the link is idle, and the frame timer then paces its voice frames until
 * frame_ reaches the limit or a send fails. Client messages arrive in handle(), where the talking_
 * flag both cuts a running call short and holds back new ones.
 */
#include "support/qt/DemoBridge.h"

#include <QJsonArray>

namespace ptt::test {

namespace {
// One call: 2 s of 20 ms frames.
constexpr int kCallFrames = 100;
constexpr uint32_t kCallerDmrId = 4600001;
}  // namespace

DemoBridge::DemoBridge(std::chrono::milliseconds callInterval) {
    peer_.setKeepFrames(false);
    peer_.setConfigReply(BridgeTestPeer::configOk(QStringLiteral("connected"), talkgroups()));
    peer_.setMessageHandler([this](const QJsonObject& message) { handle(message); });
    frameTimer_.setInterval(std::chrono::milliseconds(20));
    QObject::connect(&frameTimer_, &QTimer::timeout, this, [this] { sendCallFrame(); });
    if (callInterval.count() > 0) {
        callTimer_.setInterval(callInterval);
        QObject::connect(&callTimer_, &QTimer::timeout, this, [this] { startCall(); });
        callTimer_.start();
    }
}

QJsonArray DemoBridge::talkgroups() {
    const auto tg = [](int id, const char* name) {
        return QJsonObject{{"tg_id", id}, {"name", QString::fromUtf8(name)}};
    };
    return QJsonArray{tg(9, "本地"), tg(91, "Worldwide"), tg(46001, "中国"), tg(46025, "演示通话组")};
}

void DemoBridge::handle(const QJsonObject& message) {
    const QString type = message.value("type").toString();
    if (type == QLatin1String("change_tg")) {
        // A missing or non-numeric talkgroup reads as 0 and is ignored without a reply.
        const int tg = message.value("talkgroup").toInt(0);
        if (tg > 0) {
            talkgroup_ = tg;
            peer_.sendJson(BridgeTestPeer::tgChanged(tg));
        }
    } else if (type == QLatin1String("ptt")) {
        talking_ = message.value("state").toString() == QLatin1String("start");
        // A call of ours never runs over the operator's talk.
        if (talking_ && frameTimer_.isActive()) {
            // Stopped first so that no voice frame can follow the rxEnd message.
            frameTimer_.stop();
            peer_.sendJson(BridgeTestPeer::rxEnd());
        }
    }
}

void DemoBridge::startCall() {
    if (talking_ || frameTimer_.isActive() || peer_.openConnectionCount() == 0) return;
    // The frame timer starts only after the client has been told of the call.
    if (!peer_.sendJson(BridgeTestPeer::rxStart(kCallerDmrId, QStringLiteral("BD0DMR")))) return;
    frame_ = 0;
    frameTimer_.start();
}

void DemoBridge::sendCallFrame() {
    // Frames 0 to 99 are sent; the tick that finds frame_ at 100 sends rxEnd instead.
    if (frame_ >= kCallFrames || !peer_.sendVoice(BridgeTestPeer::encodeToneFrame(frame_))) {
        frameTimer_.stop();
        peer_.sendJson(BridgeTestPeer::rxEnd());
        return;
    }
    ++frame_;
}

}  // namespace ptt::test
