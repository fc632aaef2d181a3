#pragma once

// The local demo's DMR bridge on 127.0.0.1: a BridgeTestPeer that accepts
// any configuration (the link goes active with a list of talk groups),
// follows talk-group changes, takes talk starts and stops, and now and then
// reports a received call (a short tone from a DMR station) while a link is
// open.
//
//   DemoBridge bridge(std::chrono::seconds(40));
//   DMR settings: server 127.0.0.1, port bridge.port()

#include <QObject>
#include <QTimer>

#include <chrono>

#include "support/qt/BridgeTestPeer.h"

namespace ptt::test {

class DemoBridge : public QObject {
public:
    // A received call every `callInterval` (none when zero).
    explicit DemoBridge(std::chrono::milliseconds callInterval);

    quint16 port() const { return peer_.port(); }
    BridgeTestPeer& peer() { return peer_; }
    int talkgroup() const { return talkgroup_; }
    bool talking() const { return talking_; }

    // The talk groups the link offers.
    static QJsonArray talkgroups();

private:
    void handle(const QJsonObject& message);
    void startCall();
    void sendCallFrame();

    BridgeTestPeer peer_;
    QTimer callTimer_;
    QTimer frameTimer_;
    int talkgroup_ = 46001;
    bool talking_ = false;
    int frame_ = 0;
};

}  // namespace ptt::test
