// The local demo answers what the app's platform client asks, with the
// rights of the one who asks; its voice server keeps the groups apart; its
// DMR bridge links, follows talk-group changes and reports calls.
#include <gtest/gtest.h>

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QWebSocket>

#include <algorithm>
#include <set>

#include "PTTInfra/Services/PttApiService.h"
#include "support/DemoStation.h"
#include "support/qt/BridgeTestPeer.h"
#include "support/qt/DemoBridge.h"
#include "support/qt/LocalDemoServers.h"
#include "support/qt/TaskRunner.h"

using namespace ptt;
using namespace ptt::test;

namespace {

// A platform client logged in to the demo as `user`.
std::unique_ptr<PttApiService> loggedIn(LocalDemoServers& servers, const QString& user,
                                        std::optional<QString> password = std::nullopt) {
    auto api = std::make_unique<PttApiService>();
    api->setServerUrl(servers.platformOrigin());
    const auto login = runTask(api->login(user, password.value_or(servers.password())));
    EXPECT_TRUE(login.succeeded()) << user.toStdString();
    return api;
}

template <typename T>
bool failed(const TaskOutcome<T>& outcome) {
    return outcome.finished && !outcome.value;
}

}  // namespace

TEST(LocalDemoPlatform, OffersEveryGroupTypeAndTheUsersOwnDevices) {
    LocalDemoServers servers;
    auto api = loggedIn(servers, QStringLiteral("demo1"));

    const auto groups = runTask(api->getGroups());
    ASSERT_TRUE(groups.succeeded());
    std::set<int64_t> types;
    for (const PttGroup& g : *groups.value) types.insert(g.type);
    EXPECT_TRUE(types.contains(0) && types.contains(PttGroup::kConferenceType) &&
                types.contains(PttGroup::kFullDuplexSFUType));

    const auto devices = runTask(api->getMyDevices());
    ASSERT_TRUE(devices.succeeded());
    ASSERT_FALSE(devices.value->isEmpty());
    bool unlisted = false, unnamed = false;
    for (const PttDevice& d : *devices.value) {
        EXPECT_EQ(d.callsign, QStringLiteral("DEMO1"));  // another user's devices are not "mine"
        const bool listed = std::any_of(groups.value->begin(), groups.value->end(),
                                        [&](const PttGroup& g) { return g.id == d.groupId; });
        unlisted = unlisted || !listed;
        unnamed = unnamed || !d.name;
    }
    EXPECT_TRUE(unlisted);
    EXPECT_TRUE(unnamed);

    // Every listed group's detail answers, and counts what the list counts.
    for (const PttGroup& g : *groups.value) {
        const auto detail = runTask(api->getGroupDetail(g.id));
        ASSERT_TRUE(detail.succeeded()) << g.id;
        EXPECT_EQ(detail.value->devices.size(), g.memberCount) << g.id;
    }
}

// What a user may change and what only the administrator may; a refusal
// changes nothing.
TEST(LocalDemoPlatform, ChangesOnlyWhatTheCallerMayChange) {
    LocalDemoServers servers;
    auto demo1 = loggedIn(servers, QStringLiteral("demo1"));
    auto admin = loggedIn(servers, LocalDemoServers::adminUsername());

    // Own device: joins another group; someone else's: refused, unchanged.
    EXPECT_EQ(runTask(demo1->joinGroup(DemoPlatform::kConferenceGroup, QStringLiteral("DEMO1"), 1)).value, true);
    EXPECT_EQ(servers.demo().device(QStringLiteral("DEMO1"), 1)->value("group_id").toInteger(),
              DemoPlatform::kConferenceGroup);
    EXPECT_EQ(runTask(demo1->changeDeviceGroup(QStringLiteral("DEMO2"), 1, DemoPlatform::kConferenceGroup)).value,
              false);
    EXPECT_EQ(servers.demo().device(QStringLiteral("DEMO2"), 1)->value("group_id").toInteger(),
              DemoPlatform::kPlainGroup);
    EXPECT_EQ(runTask(admin->changeDeviceGroup(QStringLiteral("DEMO2"), 1, DemoPlatform::kSecondGroup)).value, true);

    // The administration lists: the administrator's only.
    EXPECT_TRUE(failed(runTask(demo1->getRegistrationList())));
    EXPECT_TRUE(failed(runTask(demo1->getServerNodes())));
    EXPECT_TRUE(failed(runTask(demo1->sendATCommand(QStringLiteral("RADIO"), 9, QStringLiteral("AT")))));
    const auto registrations = runTask(admin->getRegistrationList());
    ASSERT_TRUE(registrations.succeeded());
    EXPECT_TRUE(std::any_of(registrations.value->begin(), registrations.value->end(),
                            [](const PttRegistration& r) { return r.status == PttRegistration::kPending; }));
    const auto nodes = runTask(admin->getServerNodes());
    ASSERT_TRUE(nodes.succeeded());
    EXPECT_FALSE(nodes.value->isEmpty());
    const auto at = runTask(admin->sendATCommand(QStringLiteral("RADIO"), 9, QStringLiteral("AT+VER")));
    ASSERT_TRUE(at.succeeded());
    EXPECT_TRUE(at.value->contains(QStringLiteral("OK")));

    // A user sees and edits their own record only, and cannot make
    // themselves administrator.
    const auto own = runTask(demo1->getUserList());
    ASSERT_TRUE(own.succeeded());
    ASSERT_EQ(own.value->size(), 1);
    PttUserUpdate promote;
    promote.roles = QStringList{QStringLiteral("admin")};
    EXPECT_TRUE(runTask(demo1->updateUser(own.value->front(), promote)).succeeded());
    EXPECT_FALSE(runTask(demo1->getUserInfo()).value->isAdmin);
    const auto users = runTask(admin->getUserList());
    ASSERT_TRUE(users.succeeded());
    const PttUser demo2 = *std::find_if(users.value->begin(), users.value->end(),
                                        [](const PttUser& u) { return u.callsign == QStringLiteral("DEMO2"); });
    EXPECT_TRUE(failed(runTask(demo1->updateUser(demo2, PttUserUpdate{}))));

    // The administrator switches demo2 off: demo2 can no longer log in.
    EXPECT_EQ(runTask(admin->toggleUserStatus(demo2, false)).value, true);
    PttApiService api;
    api.setServerUrl(servers.platformOrigin());
    EXPECT_TRUE(failed(runTask(api.login(QStringLiteral("demo2"), servers.password()))));
}

// The settings tab's profile identifiers and password change reach the
// platform and stay.
TEST(LocalDemoPlatform, KeepsProfileIdentifiersAndTheChangedPassword) {
    LocalDemoServers servers;
    auto demo1 = loggedIn(servers, QStringLiteral("demo1"));
    const auto info = runTask(demo1->getUserInfo());
    ASSERT_TRUE(info.succeeded());

    const auto record = runTask(demo1->getCurrentUserAsPttUser(info.value->id));
    ASSERT_TRUE(record.succeeded());
    PttUserUpdate ids;
    ids.dmrid = QStringLiteral("4601234");
    ids.mdcid = QStringLiteral("1234");
    EXPECT_EQ(runTask(demo1->updateUser(*record.value, ids)).value, true);
    const auto after = runTask(demo1->getUserInfo());
    EXPECT_EQ(after.value->dmrid, QStringLiteral("4601234"));
    EXPECT_EQ(after.value->mdcid, QStringLiteral("1234"));

    EXPECT_TRUE(runTask(demo1->changePassword(info.value->id, QStringLiteral("new-secret-1"))).succeeded());
    PttApiService api;
    api.setServerUrl(servers.platformOrigin());
    EXPECT_TRUE(failed(runTask(api.login(QStringLiteral("demo1"), servers.password()))));
    EXPECT_TRUE(runTask(api.login(QStringLiteral("demo1"), QStringLiteral("new-secret-1"))).succeeded());
    // Another user's password is not the caller's to change.
    EXPECT_TRUE(failed(runTask(demo1->changePassword(info.value->id + 1, QStringLiteral("taken-over")))));
    EXPECT_TRUE(runTask(api.login(QStringLiteral("demo2"), servers.password())).succeeded());
}

TEST(LocalDemoPlatform, AnswersNothingWithoutAValidToken) {
    LocalDemoServers servers;
    PttApiService api;
    api.setServerUrl(servers.platformOrigin());
    EXPECT_TRUE(failed(runTask(api.login(QStringLiteral("demo1"), QStringLiteral("wrong")))));
    EXPECT_TRUE(failed(runTask(api.login(QStringLiteral("nobody"), servers.password()))));
    // A token the demo never gave out.
    auto other = loggedIn(servers, QStringLiteral("demo1"));
    LocalDemoServers elsewhere;
    other->setServerUrl(elsewhere.platformOrigin());
    EXPECT_TRUE(failed(runTask(other->getGroups())));
    EXPECT_TRUE(failed(runTask(other->getMyDevices())));
}

// A member of one group does not hear another group's station; once the
// platform moves the member's device there, the voice server relays the
// station's turn and its position texts.
TEST(LocalDemoVoice, RelaysWithinTheGroupThePlatformHas) {
    LocalDemoServers::Options options;
    options.station = true;
    options.stationGroups = {DemoPlatform::kMultiSpeakerGroup};
    options.stationPhraseInterval = std::chrono::milliseconds(2500);
    LocalDemoServers servers(options);
    auto demo1 = loggedIn(servers, QStringLiteral("demo1"));

    LoopbackSocket member;  // the app of demo1, station DEMO1-1
    const auto listen = [&](std::chrono::milliseconds span) {
        std::set<uint8_t> types;
        std::vector<std::string> texts;
        const auto end = std::chrono::steady_clock::now() + span;
        auto nextBeat = std::chrono::steady_clock::now();
        while (std::chrono::steady_clock::now() < end) {
            if (std::chrono::steady_clock::now() >= nextBeat) {
                member.sendTo(servers.voice().endpoint(), kzv21::heartbeat("DEMO1", 1).encode());
                nextBeat += std::chrono::milliseconds(500);
            }
            QCoreApplication::processEvents();
            if (auto bytes = member.receive(std::chrono::milliseconds(20))) {
                const auto d = kzv21::Datagram::decode(*bytes);
                if (!d || d->stationKey() != servers.stationKeys().value(0).toStdString()) continue;
                types.insert(d->type);
                if (d->type == kzv21::kText) texts.emplace_back(d->payload.begin(), d->payload.end());
            }
        }
        return std::pair{types, texts};
    };

    const auto [apart, apartTexts] = listen(std::chrono::milliseconds(6000));
    EXPECT_TRUE(apart.empty()) << "heard the station from another group";

    ASSERT_EQ(runTask(demo1->joinGroup(DemoPlatform::kMultiSpeakerGroup, QStringLiteral("DEMO1"), 1)).value, true);
    const auto [together, texts] = listen(std::chrono::milliseconds(6000));
    EXPECT_TRUE(together.contains(kzv21::kOpus));  // the multi-speaker group talks Opus
    EXPECT_TRUE(std::any_of(texts.begin(), texts.end(), [](const std::string& t) { return t.starts_with("[loc]"); }));
}

// The demo's voice server holds back voice as the platform's mute bits say:
// none to a device whose receiving is muted ("禁收"), none from one whose
// transmitting is muted ("禁发"), from the moment the platform takes the
// change; texts pass either way.
TEST(LocalDemoVoice, HoldsBackVoiceAsTheDevicesMuteBitsSay) {
    LocalDemoServers servers;
    auto admin = loggedIn(servers, LocalDemoServers::adminUsername());
    // Three devices of the same group, as their apps on loopback.
    LoopbackSocket talker, listener, bystander;  // DEMOA-1, DEMO2-1, DEMO1-1
    const std::pair<LoopbackSocket*, const char*> members[] = {
        {&talker, "DEMOA"}, {&listener, "DEMO2"}, {&bystander, "DEMO1"}};
    for (const auto& [socket, call] : members) {
        socket->sendTo(servers.voice().endpoint(), kzv21::heartbeat(call, 1).encode());
        ASSERT_TRUE(socket->receive(std::chrono::seconds(10))) << call << ": no answer to its heartbeat";
    }
    constexpr int kTurn = 5;
    int turn = 0;
    // DEMOA talks a turn and then texts; how many of the turn's packets
    // `socket` got before the text (one server thread relays both in order).
    const auto talk = [&]() {
        ++turn;
        const std::vector<uint8_t> sound(160, 0x55);
        for (int i = 0; i < kTurn; ++i) {
            talker.sendTo(servers.voice().endpoint(), kzv21::voice("DEMOA", 1, uint16_t(turn * 100 + i), sound).encode());
        }
        talker.sendTo(servers.voice().endpoint(), kzv21::text("DEMOA", 1, "turn " + std::to_string(turn)).encode());
    };
    const auto heardBeforeText = [&](LoopbackSocket& socket) -> std::optional<int> {
        int voice = 0;
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (std::chrono::steady_clock::now() < end) {
            const auto bytes = socket.receive(std::chrono::milliseconds(100));
            const auto d = bytes ? kzv21::Datagram::decode(*bytes) : std::nullopt;
            if (!d || d->stationKey() != "DEMOA-1") continue;
            if (d->type == kzv21::kVoice) ++voice;
            if (d->type == kzv21::kText &&
                std::string(d->payload.begin(), d->payload.end()) == "turn " + std::to_string(turn)) {
                return voice;
            }
        }
        return std::nullopt;
    };

    struct Case {
        const char* what;
        const char* muted;  // whose bits are set; the other two have none
        bool receiving, transmitting;
        bool listenerHears, bystanderHears;
    };
    const Case cases[] = {
        {"nobody muted", "DEMO2", false, false, true, true},
        {"the listener's receiving muted", "DEMO2", true, false, false, true},
        {"the listener's transmitting muted", "DEMO2", false, true, true, true},
        {"the talker's transmitting muted", "DEMOA", false, true, false, false},
        {"the talker's receiving muted", "DEMOA", true, false, true, true},
        {"everything unmuted again", "DEMOA", false, false, true, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        for (const char* call : {"DEMOA", "DEMO2"}) {
            const bool mine = std::string_view(call) == c.muted;
            const QString callsign = QString::fromLatin1(call);
            ASSERT_EQ(runTask(admin->setDeviceMuteReceive(callsign, 1, mine && c.receiving)).value, true);
            ASSERT_EQ(runTask(admin->setDeviceMuteTransmit(callsign, 1, mine && c.transmitting)).value, true);
        }
        talk();
        const auto listenerHeard = heardBeforeText(listener);
        const auto bystanderHeard = heardBeforeText(bystander);
        ASSERT_TRUE(listenerHeard && bystanderHeard) << "the text after the turn did not come through";
        EXPECT_EQ(*listenerHeard, c.listenerHears ? kTurn : 0);
        EXPECT_EQ(*bystanderHeard, c.bystanderHears ? kTurn : 0);
    }
}

// The station's positions go round its circle: they move, stay near the
// centre and are written with a '.' whatever the locale.
TEST(LocalDemoVoice, StationPositionsMove) {
    DemoStation::Options options;
    std::set<std::pair<double, double>> seen;
    for (int s = 0; s < 600; s += 60) {
        const auto [lat, lon] = DemoStation::positionAt(options, std::chrono::seconds(s));
        EXPECT_NEAR(lat, options.centreLatitude, 0.01);
        EXPECT_NEAR(lon, options.centreLongitude, 0.01);
        seen.insert({lat, lon});
    }
    EXPECT_EQ(seen.size(), 10u);
}

TEST(LocalDemoBridge, LinksFollowsTalkGroupsAndReportsCalls) {
    DemoBridge bridge(std::chrono::milliseconds(300));
    QWebSocket socket;
    QList<QJsonObject> texts;
    int voiceFrames = 0;
    QObject::connect(&socket, &QWebSocket::textMessageReceived,
                     [&](const QString& t) { texts.append(QJsonDocument::fromJson(t.toUtf8()).object()); });
    QObject::connect(&socket, &QWebSocket::binaryMessageReceived, [&](const QByteArray& b) {
        if (b.startsWith('\x02')) ++voiceFrames;
    });
    const auto ofType = [&](const char* type) {
        return std::count_if(texts.begin(), texts.end(),
                             [&](const QJsonObject& o) { return o.value("type").toString() == QLatin1String(type); });
    };
    socket.open(QUrl(QStringLiteral("ws://127.0.0.1:%1/ws/voice").arg(bridge.port())));
    ASSERT_TRUE(waitUntil([&] { return socket.state() == QAbstractSocket::ConnectedState; }));

    socket.sendTextMessage(QStringLiteral(R"({"type":"config","callsign":"DEMO1","dmr_id":4600101})"));
    ASSERT_TRUE(waitUntil([&] { return ofType("config_ok") == 1; }));
    // On a loaded machine the bridge's first call may start before the
    // configuration is answered.
    const auto configOk = std::find_if(texts.begin(), texts.end(), [](const QJsonObject& o) {
        return o.value("type").toString() == QLatin1String("config_ok");
    });
    EXPECT_FALSE(configOk->value("tg_list").toArray().isEmpty());

    socket.sendTextMessage(QStringLiteral(R"({"type":"change_tg","talkgroup":46025})"));
    ASSERT_TRUE(waitUntil([&] { return ofType("tg_changed") == 1; }));
    EXPECT_EQ(bridge.talkgroup(), 46025);

    ASSERT_TRUE(waitUntil([&] { return ofType("rx_end") >= 1; }, std::chrono::seconds(10)));
    // Each call ends before the next starts; on a loaded machine the next
    // may already have started by the time the end is read.
    const auto open = ofType("rx_start") - ofType("rx_end");
    EXPECT_TRUE(open == 0 || open == 1) << open;
    EXPECT_GT(voiceFrames, 10);

    // While the operator talks, no call starts.
    socket.sendTextMessage(QStringLiteral(R"({"type":"ptt","state":"start"})"));
    ASSERT_TRUE(waitUntil([&] { return bridge.talking(); }));
    spinFor(std::chrono::milliseconds(100));
    const auto startsBefore = ofType("rx_start");
    spinFor(std::chrono::milliseconds(1000));
    EXPECT_EQ(ofType("rx_start"), startsBefore);
}
