// Names and texts from outside wherever a screen shows them: every kind of
// character that draws nothing, moves others or ends a line shows as a mark
// where it is, in every place alike, so two different names never look the
// same; what a script or an emoji needs is kept; what is kept, looked up or
// sent back stays as it came.
#include <gtest/gtest.h>

#include <QFont>
#include <QFontMetricsF>
#include <QJsonArray>
#include <QJsonObject>
#include <QMetaProperty>
#include <QTemporaryDir>
#include <QTextLayout>

#include <cmath>
#include <functional>

#include "Admin/FakeAdminOperations.h"
#include "Conference/FakeConferenceSession.h"
#include "Conference/support/FakeConferenceActions.h"
#include "Glintcard/GlintcardLiveActivity.h"
#include "Location/ScriptedPositionSource.h"
#include "MultiSpeaker/FakeSpeakerRoom.h"
#include "Veltrano/Admin/AdminRules.h"
#include "Veltrano/Admin/RegistrationReview.h"
#include "Veltrano/Admin/ServerNodeAdmin.h"
#include "Veltrano/Admin/UserManagement.h"
#include "Veltrano/App/ViewModelActions.h"
#include "Veltrano/Conference/CommentTrackModel.h"
#include "Veltrano/Conference/ConferenceRoomModel.h"
#include "Veltrano/Conference/ConferenceRules.h"
#include "Veltrano/Conference/ConferenceTopBarModel.h"
#include "Veltrano/Dmr/DmrRoomModel.h"
#include "Veltrano/Dmr/DmrRules.h"
#include "Veltrano/DmrLink/DmrLinkModel.h"
#include "Veltrano/GroupScreens/GroupDetailModel.h"
#include "Veltrano/GroupScreens/GroupRules.h"
#include "Veltrano/GroupScreens/GroupSheets.h"
#include "Veltrano/GroupScreens/GroupsTabModel.h"
#include "Veltrano/History/TextBounds.h"
#include "Veltrano/Location/LocationService.h"
#include "Veltrano/Map/MapTabModel.h"
#include "Veltrano/MultiSpeaker/MultiSpeakerRoomModel.h"
#include "Veltrano/MultiSpeaker/SpeakerTileList.h"
#include "Veltrano/RadioPanel/RadioPanelRules.h"
#include "Veltrano/Screens/AppSettings.h"
#include "Veltrano/Screens/LoginController.h"
#include "Veltrano/Screens/RootController.h"
#include "Veltrano/Servers/ServersModel.h"
#include "Veltrano/SettingsTab/AccountModels.h"
#include "Veltrano/SettingsTab/ReportAndBlocked.h"
#include "Veltrano/SettingsTab/SettingsTabModel.h"
#include "Veltrano/Voice/RadioVoiceController.h"
#include "Veltrano/Voice/RadioVoiceRules.h"
#include "Veltrano/Voice/SpeakingBar.h"
#include "Veltrano/Voice/VoiceHistoryModel.h"
#include "Veltrano/Voice/VoiceUi.h"
#include "Veltrano/support/ViewModelFixture.h"
#include "support/qt/PTTViewModelTestAccess.h"
#include "support/qt/TaskRunner.h"

using namespace ptt;
using test::runTask;

namespace {

// Code points as UTF-16, one by one (QString::fromUcs4 would take a
// leading U+FEFF for a byte-order mark and drop it).
QString cps(std::initializer_list<char32_t> points) {
    QString out;
    for (char32_t c : points) {
        if (c > 0xFFFF) {
            out += QChar(QChar::highSurrogate(c));
            out += QChar(QChar::lowSurrogate(c));
        } else {
            out += QChar(static_cast<char16_t>(c));
        }
    }
    return out;
}

QString tags(const char* letters) {
    QString out;
    for (const char* p = letters; *p; ++p) out += cps({static_cast<char32_t>(0xE0000 + static_cast<unsigned char>(*p))});
    return out;
}

const QString FSI(QChar(0x2068)), PDI(QChar(0x2069));

// One kind of character, in a name as the platform or a station sends it.
struct Kind {
    const char* what;
    QString raw;
    QString visible;      // every odd character as its mark
    bool rightToLeft = false;  // shown as an isolated run beside the app's words
    QString visibleText{};     // a text's body, where it differs (tab, line breaks)

    QString shown() const { return rightToLeft ? FSI + visible + PDI : visible; }
    QString text() const { return visibleText.isNull() ? visible : visibleText; }
    QString textAfterWords() const { return rightToLeft ? FSI + text() + PDI : text(); }
};

std::vector<Kind> kinds() {
    const QString persian = QStringLiteral("می‌خواهم");  // ZWNJ between YEH and KHAH
    const QString devanagari = cps({0x0915, 0x094D, 0x200D, 0x0937});  // KA, virama, ZWJ, SSA: a half form
    const QString england = cps({0x1F3F4}) + tags("gbeng") + cps({0xE007F});
    return {
        {"a plain call sign", "BG5ABC", "BG5ABC"},
        {"an override, its pop and BEL", "grp" + cps({0x202E}) + "ABC" + cps({0x202C, 0x07}) + "X",
         "grp❰U+202E❱ABC❰U+202C❱❰U+0007❱X"},
        {"C0 controls and DEL", "A" + cps({0x1B, 0x7F}) + "B", "A❰U+001B❱❰U+007F❱B"},
        {"a C1 control", "A" + cps({0x9B}) + "B", "A❰U+009B❱B"},
        {"an embedding", "A" + cps({0x202A}) + "B", "A❰U+202A❱B"},
        {"an isolate", "A" + cps({0x2067}) + "B", "A❰U+2067❱B"},
        {"direction marks", "A" + cps({0x200F}) + "B" + cps({0x061C}) + "C", "A❰U+200F❱B❰U+061C❱C"},
        {"a zero-width space after a group's name", "第二组" + cps({0x200B}), "第二组❰U+200B❱"},
        {"a zero-width non-joiner between Latin letters", "pay" + cps({0x200C}) + "pal", "pay❰U+200C❱pal"},
        {"a zero-width joiner between Latin letters", "pay" + cps({0x200D}) + "pal", "pay❰U+200D❱pal"},
        {"a byte-order mark and a word joiner", cps({0xFEFF}) + "AB" + cps({0x2060}) + "C", "❰U+FEFF❱AB❰U+2060❱C"},
        {"tag characters", "AB" + tags("xy"), "AB❰U+E0078❱❰U+E0079❱"},
        {"variation selectors after letters", "A" + cps({0xFE0F}) + "B" + cps({0xFE00}), "A❰U+FE0F❱B❰U+FE00❱"},
        {"a soft hyphen and a Hangul filler", "pay" + cps({0x00AD}) + "pal" + cps({0x3164}),
         "pay❰U+00AD❱pal❰U+3164❱"},
        {"the mark's own bracket", "A❰B", "A❰U+2770❱B"},
        {"a tab: marked in a name, laid out in a text", "A\tB", "A❰U+0009❱B", false, "A\tB"},
        // What a script or an emoji needs stays.
        {"an emoji ZWJ sequence", cps({0x1F468, 0x200D, 0x1F4BB}), cps({0x1F468, 0x200D, 0x1F4BB})},
        {"VS16 after an emoji and in a keycap", cps({0x2764, 0xFE0F, '1', 0xFE0F, 0x20E3}),
         cps({0x2764, 0xFE0F, '1', 0xFE0F, 0x20E3})},
        {"ZWNJ in Persian", persian, persian, true},
        {"ZWJ after a Devanagari virama", devanagari, devanagari},
        {"a flag drawn from tags", england, england},
    };
}

// A place that shows a name: what it shows for `raw`, and what it should
// show, given the name as shown.
struct Place {
    const char* where;
    std::function<QString(const QString& raw)> shows;
    std::function<QString(const Kind&)> expected;
};

QString at(const QVariantList& list, int index, const char* key) {
    return index < list.size() ? list[index].toMap().value(QString::fromLatin1(key)).toString() : QStringLiteral("<none>");
}

QString row(const QAbstractItemModel& model, int row, int role) {
    return model.data(model.index(row, 0), role).toString();
}

class ShownNames : public test::ViewModelFixture {
protected:
    QTemporaryDir settingsDir;
    std::unique_ptr<screens::AppSettings> appearance =
        std::make_unique<screens::AppSettings>(settingsDir.filePath("appearance.conf"));

    PttGroup group(int64_t id, const QString& name) {
        PttGroup g = PttGroup::make(id, name, 0, std::nullopt);
        g.memberCount = 3;
        g.onlineCount = 1;
        return g;
    }
    PttDevice device(int64_t id, const QString& raw, int64_t groupId) {
        PttDevice d;
        d.id = id;
        d.callsign = raw;
        d.ssid = 7;
        d.name = raw;
        d.qth = raw;
        d.isOnline = true;
        d.groupId = groupId;
        return d;
    }

    // The platform, the view model and the station hold `raw` in every
    // name they have: two groups, a device in each, the own call sign.
    void nameEverythingAs(const QString& raw) {
        platform->groups = {group(1, raw), group(2, raw)};
        platform->devices = {device(11, raw, 2)};
        platform->details[1] = GroupDetail{1, {device(12, raw, 1)}};
        if (!vm) start();
        ASSERT_TRUE(runTask(vm->loadGroups()).succeeded());
        vm->groupsModel()->setCurrentGroup(platform->groups[0]);
        PTTViewModelTestAccess::setStation(*vm, raw, 7);
        vm->setUsername(raw);
    }
};

// The one table: each kind of character in each place a name or a text
// from outside is shown.
TEST_F(ShownNames, EveryPlaceShowsEveryOddCharacterWhereItIs) {
    std::vector<Place> places;
    const auto name = [](const Kind& k) { return k.shown(); };
    const auto station = [](const char* ssid) {
        return [ssid](const Kind& k) { return k.shown() + QString::fromUtf8(ssid); };
    };
    const auto around = [](const char* before, const char* after) {
        return [before, after](const Kind& k) { return QString::fromUtf8(before) + k.shown() + QString::fromUtf8(after); };
    };

    // ---- the shell: header, room picker, server picker, login
    screens::AppSettings rootSettings(settingsDir.filePath("root.conf"));
    std::unique_ptr<ViewModelActions> actions;
    std::unique_ptr<screens::RootController> root;
    places.push_back({"header: the group button", [&](const QString&) { return root->groupButtonTitle(); }, name});
    places.push_back({"header: the own station",
                      [&](const QString&) { return root->shownStation(vm->callSign(), vm->ssid()); }, station("-7")});
    places.push_back({"header: the server's name",
                      [&](const QString& raw) {
                          return root->headerServer(QVariantMap{{"name", raw}, {"host", "h"}}, true, "h", 1, {}, {})
                              .value("name").toString();
                      },
                      name});
    places.push_back({"header: the server's host",
                      [&](const QString& raw) {
                          return root->headerServer(QVariantMap{{"name", "n"}, {"host", raw}}, true, raw, 1, {}, {})
                              .value("host").toString();
                      },
                      name});
    places.push_back({"room picker: a group's row", [&](const QString&) { return at(root->pickerRows(), 0, "title"); },
                      name});
    screens::ServerPickerModel picker;
    places.push_back({"server picker: a server's name",
                      [&](const QString& raw) { return picker.shownName(QVariantMap{{"name", raw}}); }, name});
    places.push_back({"server picker: a server's address",
                      [&](const QString& raw) { return picker.shownAddress(QVariantMap{{"host", raw}, {"port", "60050"}}); },
                      station(":60050")});
    places.push_back({"login: the chosen server",
                      [&](const QString& raw) {
                          vm->servers()->selectPlatformServer(PlatformServer{raw, QStringLiteral("h"), QStringLiteral("1")});
                          screens::LoginController login(*actions, rootSettings, *vm->servers());
                          return login.serverRowTitle();
                      },
                      name});

    // ---- the groups tab, the detail, the cards and the sheets
    std::unique_ptr<groups::GroupsTabModel> tab;
    std::unique_ptr<groups::GroupDetailModel> detail;
    places.push_back({"groups tab: a group's card",
                      [&](const QString&) {
                          for (const QVariant& cell : tab->cells())
                              if (cell.toMap().value("id").toInt() == 1) return cell.toMap().value("shownName").toString();
                          return QStringLiteral("<none>");
                      },
                      name});
    places.push_back({"group detail: its title", [&](const QString&) { return detail->groupName(); }, name});
    places.push_back({"group detail: a target group", [&](const QString&) { return at(detail->targetGroupList(), 0, "shownName"); },
                      name});
    places.push_back({"device card: the station", [&](const QString&) { return at(detail->deviceCards(), 0, "title"); },
                      station("-7")});
    places.push_back({"device card: the nickname", [&](const QString&) { return at(detail->deviceCards(), 0, "nickname"); },
                      name});
    places.push_back({"device card: the QTH row",
                      [&](const QString&) {
                          for (const QVariant& r : detail->deviceCards().value(0).toMap().value("rows").toList())
                              if (r.toMap().value("label") == "QTH") return r.toMap().value("value").toString();
                          return QStringLiteral("<none>");
                      },
                      name});
    places.push_back({"my devices: the station", [&](const QString&) { return at(detail->myDevicesNotInGroupValue(), 0, "title"); },
                      station("-7")});
    places.push_back({"my devices: the group", [&](const QString&) { return at(detail->myDevicesNotInGroupValue(), 0, "groupName"); },
                      around("[", "]")});
    places.push_back({"my devices: the nickname",
                      [&](const QString&) { return at(detail->myDevicesNotInGroupValue(), 0, "nickname"); }, name});
    places.push_back({"the move question", [&](const QString&) { return detail->changeGroupQuestion(12); },
                      around("将 ", "-7 移至哪个群组？")});
    places.push_back({"the delete question", [&](const QString&) { return detail->deleteQuestion(12); },
                      around("此操作将删除设备 ", "-7，设备上线后会重新创建设备，是否继续？")});
    places.push_back({"device sheet: its station",
                      [&](const QString& raw) {
                          return groups::DeviceEditForm(*vm->groupsModel(), device(12, raw, 1), nullptr).title();
                      },
                      station("-7")});
    places.push_back({"device sheet: the group picker",
                      [&](const QString& raw) {
                          return at(groups::DeviceEditForm(*vm->groupsModel(), device(12, raw, 1), nullptr).groupOptions(), 0,
                                    "name");
                      },
                      name});
    places.push_back({"AT sheet: its station",
                      [&](const QString& raw) { return groups::ATConsole(*vm->groupsModel(), device(12, raw, 1)).title(); },
                      station("-7")});
    places.push_back({"group sheet: the delete confirmation",
                      [&](const QString& raw) {
                          return groups::GroupEditForm(*vm->groupsModel(), group(1, raw)).deleteConfirmation();
                      },
                      around("确定要删除群组「", "」吗？此操作不可恢复。")});

    // ---- the settings tab
    places.push_back({"settings: the account's call sign",
                      [&](const QString&) { return settingstab::SettingsTabModel(*vm, *vm->groupsModel(), *appearance).callSign(); },
                      name});
    places.push_back({"settings: the account's name",
                      [&](const QString&) { return settingstab::SettingsTabModel(*vm, *vm->groupsModel(), *appearance).username(); },
                      name});
    places.push_back({"profile: the call sign",
                      [&](const QString&) { return settingstab::ProfileModel(*vm, *vm->groupsModel()).callSign(); }, name});
    places.push_back({"profile: the user name",
                      [&](const QString&) { return settingstab::ProfileModel(*vm, *vm->groupsModel()).username(); }, name});
    places.push_back({"profile: the current group",
                      [&](const QString&) { return settingstab::ProfileModel(*vm, *vm->groupsModel()).groupName(); }, name});
    places.push_back({"blocked list: a row",
                      [&](const QString& raw) { return settingstab::BlockedListModel(*vm).shownName(raw); }, name});
    places.push_back({"report sheet: the station",
                      [&](const QString& raw) {
                          settingstab::ReportForm form;
                          form.setCallsign(raw);
                          return form.shownCallsign();
                      },
                      name});

    // ---- the voice screens
    voice::VoiceHistoryModel history;
    history.setSignedInCallSign(QStringLiteral("BG5ME"));
    places.push_back({"classic bubble: the station",
                      [&](const QString& raw) {
                          history.setSources({}, {TextMessage(raw.toStdString(), 7, "73", 1000.0, false, 1)});
                          return row(history, 0, voice::VoiceHistoryModel::StationRole);
                      },
                      station("-7")});
    places.push_back({"whole-text sheet: the station",
                      [&](const QString& raw) {
                          const TextMessage m(raw.toStdString(), 7, "73", 1000.0, false, 1);
                          history.setSources({}, {m});
                          return history.fullText(QString::fromStdString(m.id()))->station;
                      },
                      station("-7")});
    places.push_back({"speaking bar: the speaker", [](const QString& raw) { return voice::speaking_bar::speakerLine(raw + "-5"); },
                      station("-5 正在讲话...")});
    places.push_back({"speaking bar: the DMR id",
                      [](const QString& raw) {
                          return voice::speaking_bar::dmrLine(SpectrumStyle::textTop, raw).value_or(QString());
                      },
                      around("DMR: ", "")});
    voice::VoiceUi voiceUi;
    places.push_back({"speaking bar, compact: the speaker", [&](const QString& raw) { return voiceUi.peerName(raw + "-5"); },
                      station("-5")});
    places.push_back({"radio screen: the speaker",
                      [](const QString& raw) { return voice::RadioVoiceController::speakerName(raw + "-5"); }, station("-5")});
    places.push_back({"radio screen: the own station",
                      [](const QString& raw) { return voice::RadioVoiceController::ownStation(raw, 7); }, station("-7")});
    places.push_back({"radio screen: the DMR line",
                      [](const QString& raw) { return voice::RadioVoiceController::dmrLine(raw); }, around("DMR: ", "")});
    places.push_back({"radio screen: a card's station",
                      [](const QString& raw) {
                          const QVariantMap text{{"id", "t"}, {"sender", raw}, {"ssid", 7}, {"content", "73"},
                                                 {"timestamp", 1000.0}, {"isSelf", false}};
                          return at(voice::miniHistoryCards({}, {text}), 0, "name");
                      },
                      station("-7")});

    // ---- the DMR room
    places.push_back({"DMR room: the own call sign",
                      [&](const QString& raw) {
                          DMRBridgeConfig config = vm->dmrLink()->dmrBridgeConfig();
                          config.callsign = raw;
                          vm->dmrLink()->setDmrBridgeConfig(config);
                          return dmr::DmrRoomModel(*vm->dmrLink()).dashboard().value("callsign").toString();
                      },
                      name});
    places.push_back({"DMR room: the caller", [](const QString& raw) { return dmr::rxPanel(true, raw, 1).caller; }, name});
    places.push_back({"DMR room: the talk group's name",
                      [](const QString& raw) { return dmr::talkGroupButton(91, {TGItem{91, raw}}, false).name; }, name});
    places.push_back({"DMR talk-group sheet: a row",
                      [](const QString& raw) { return dmr::talkGroupRows({TGItem{91, raw}}, 91).value(0).name; }, name});
    places.push_back({"DMR room: the bridge's state", [](const QString& raw) { return dmr::dmrStateText(raw); }, name});
    places.push_back({"DMR settings: the bridge's error",
                      [](const QString& raw) {
                          return dmr::linkStatus({.state = dmr::LinkState::error, .errorText = raw}).text;
                      },
                      around("错误: ", "")});

    // ---- the map
    QTemporaryDir mapDir;
    UserDefaults mapDefaults(mapDir.filePath("map.ini"));
    auto positions = std::make_shared<test::ScriptedPositionSource>();
    std::unique_ptr<location::LocationService> locations;
    std::unique_ptr<map::MapTabModel> mapTab;
    const auto mapOf = [&](const QString& raw) {
        locations = std::make_unique<location::LocationService>(clock, positions, mapDefaults);
        locations->updatePeer(raw.toStdString(), 31.2, 121.4);
        mapTab = std::make_unique<map::MapTabModel>(*locations, mapDefaults, clock, std::string("BG5ME-7"),
                                                    [](QUrl) -> QCoro::Task<map::LaunchOutcome> { co_return map::LaunchOutcome{}; });
        mapTab->annotationTapped(raw);
    };
    places.push_back({"map: a pin", [&](const QString& raw) { mapOf(raw); return at(mapTab->annotations(), 0, "label"); }, name});
    places.push_back({"map: a tag", [&](const QString& raw) { mapOf(raw); return at(mapTab->tags(), 0, "label"); }, name});
    places.push_back({"map: the station's sheet",
                      [&](const QString& raw) { mapOf(raw); return mapTab->detail().value("label").toString(); }, name});

    // ---- the administrators' screens
    test::FakeAdminOperations admin;
    places.push_back({"users: a card's title",
                      [&](const QString& raw) {
                          admin.users = {PttUser{.id = 1, .name = raw, .phone = raw, .callsign = raw}};
                          adminui::UserListModel list(admin);
                          list.show();
                          admin.settle();
                          return row(list, 0, adminui::UserListModel::DisplayNameRole);
                      },
                      name});
    places.push_back({"users: a card's name and phone",
                      [&](const QString& raw) {
                          admin.users = {PttUser{.id = 1, .name = raw, .phone = raw, .callsign = "X"}};
                          adminui::UserListModel list(admin);
                          list.show();
                          admin.settle();
                          return row(list, 0, adminui::UserListModel::NameRole) + "|" +
                                 row(list, 0, adminui::UserListModel::PhoneRole);
                      },
                      [](const Kind& k) { return k.shown() + "|" + k.shown(); }});
    places.push_back({"registrations: a card's station and phone",
                      [&](const QString& raw) {
                          admin.registrations = {PttRegistration{.id = 1, .phone = raw, .callsign = raw}};
                          adminui::RegistrationListModel list(admin, [](const QUrl&) { return true; });
                          list.show();
                          admin.settle();
                          return row(list, 0, adminui::RegistrationListModel::StationLabelRole) + "|" +
                                 row(list, 0, adminui::RegistrationListModel::PhoneRole);
                      },
                      [](const Kind& k) { return k.shown() + "-106|" + k.shown(); }});
    places.push_back({"server nodes: a card's name, address and owner",
                      [&](const QString& raw) {
                          PttServerNode node;
                          node.id = 1;
                          node.name = raw;
                          node.dnsName = raw;
                          node.owerCallsign = raw;
                          admin.nodes = {node};
                          adminui::ServerNodeListModel list(admin);
                          list.show();
                          admin.settle();
                          return row(list, 0, adminui::ServerNodeListModel::NameRole) + "|" +
                                 row(list, 0, adminui::ServerNodeListModel::AddressLineRole) + "|" +
                                 row(list, 0, adminui::ServerNodeListModel::OwnerRole);
                      },
                      [](const Kind& k) { return k.shown() + "|" + k.shown() + ":60050|" + k.shown(); }});
    places.push_back({"users: the delete question", [](const QString& raw) { return adminui::userDeleteMessage(raw); },
                      around("确定要删除用户 ", " 吗？")});
    places.push_back({"server nodes: the delete question", [](const QString& raw) { return adminui::nodeDeleteMessage(raw); },
                      around("确定要删除节点「", "」吗？")});

    // ---- the conference room and the multi-speaker room
    test::FakeConferenceSession session;
    auto conferenceActions = std::make_shared<test::FakeConferenceActions>();
    const auto conferenceOf = [&](const QString& raw) {
        session.current = group(1, raw);
        session.call = raw;
        session.speaker = raw + "-9";
        PttDevice member = device(12, raw, 1);
        session.detail = GroupDetail{1, {member}};
        return std::make_unique<conference::ConferenceRoomModel>(session, conferenceActions, clock);
    };
    places.push_back({"conference: the room", [&](const QString& raw) { return conferenceOf(raw)->title(); }, name});
    places.push_back({"conference: the speaker", [&](const QString& raw) { return conferenceOf(raw)->speakerName(); },
                      station("-9")});
    places.push_back({"conference: the own station", [&](const QString& raw) { return conferenceOf(raw)->myCallsign(); },
                      station("-7")});
    places.push_back({"conference: a member", [&](const QString& raw) { return at(conferenceOf(raw)->members(), 0, "label"); },
                      station("-7")});
    places.push_back({"rooms' top bar: the room",
                      [](const QString& raw) {
                          conference::ConferenceTopBarModel bar;
                          bar.setGroupName(raw);
                          return bar.groupName();
                      },
                      name});
    places.push_back({"rooms' picker: a room",
                      [](const QString& raw) {
                          return conference::roomRows({QVariantMap{{"id", 1}, {"name", raw}}}, std::nullopt).at(0).name;
                      },
                      name});
    places.push_back({"conference comments: the sender",
                      [](const QString& raw) {
                          conference::CommentTrackModel comments;
                          comments.setMessages({TextMessage(raw.toStdString(), 7, "73", 1000.0, false, 1)});
                          return row(comments, 0, conference::CommentTrackModel::SenderRole);
                      },
                      name});
    test::FakeSpeakerRoom room;
    places.push_back({"multi-speaker room: the speaker and the own station",
                      [&](const QString& raw) {
                          room.heard = raw + "-9";
                          room.own = raw + "-7";
                          multispeaker::MultiSpeakerRoomModel model(room, clock);
                          return model.speaker() + "|" + model.myCallsign();
                      },
                      [](const Kind& k) { return k.shown() + "-9|" + k.shown() + "-7"; }});
    places.push_back({"multi-speaker room: a tile",
                      [&](const QString& raw) {
                          room.speakers = {test::speaker(raw, 9, 0.5f)};
                          multispeaker::MultiSpeakerRoomModel model(room, clock);
                          return row(*model.speakers(), 0, multispeaker::SpeakerTileList::CallsignRole);
                      },
                      name});

    // ---- the radio panel and the status card
    places.push_back({"radio panel: a text of the radio's", [](const QString& raw) { return radiopanel::fitPeerText(raw, 60); },
                      name});
    const auto card = [](const QString& raw) {
        glintcard::PTTActivityAttributes attributes;
        attributes.channelName = raw;
        attributes.myCallSign = raw + "-7";
        glintcard::ContentState state;
        state.status = glintcard::PTTLiveStatus::receiving;
        state.speaker = raw + "-9";
        return glintcard::describe(attributes, state);
    };
    places.push_back({"status card: the channel",
                      [&](const QString& raw) { return card(raw).value("lockScreen").toObject().value("title").toString(); },
                      name});
    places.push_back({"status card: the speaker",
                      [&](const QString& raw) {
                          return card(raw).value("expandedCenter").toObject().value("line").toObject().value("text").toString();
                      },
                      name});
    places.push_back({"status card: the own station",
                      [&](const QString& raw) {
                          return card(raw).value("expandedBottom").toObject().value("callSign").toString();
                      },
                      name});

    // Texts: a station's text as the rows and sheets show it.
    struct TextPlace {
        const char* where;
        std::function<QString(const QString& content)> shows;
        bool afterAppWords;
    };
    const std::vector<TextPlace> textPlaces = {
        {"classic bubble",
         [&](const QString& content) {
             history.setSources({}, {TextMessage("BG1AA", 1, content.toStdString(), 1000.0, false, 1)});
             return row(history, 0, voice::VoiceHistoryModel::ContentRole);
         },
         false},
        {"whole-text sheet",
         [&](const QString& content) {
             const TextMessage m("BG1AA", 1, content.toStdString(), 1000.0, false, 1);
             history.setSources({}, {m});
             return history.fullText(QString::fromStdString(m.id()))->content;
         },
         false},
        {"radio screen card",
         [](const QString& content) {
             const QVariantMap text{{"id", "t"}, {"sender", "BG1AA"}, {"ssid", 1}, {"content", content},
                                    {"timestamp", 1000.0}, {"isSelf", false}};
             return at(voice::miniHistoryCards({}, {text}), 0, "content");
         },
         true},
        {"conference comment",
         [](const QString& content) {
             conference::CommentTrackModel comments;
             comments.setMessages({TextMessage("BG1AA", 1, content.toStdString(), 1000.0, false, 1)});
             return row(comments, 0, conference::CommentTrackModel::ContentRole);
         },
         true},
        {"a registration's note",
         [&](const QString& content) {
             admin.registrations = {PttRegistration{.id = 1, .callsign = "X", .note = content}};
             adminui::RegistrationListModel list(admin, [](const QUrl&) { return true; });
             list.show();
             admin.settle();
             return row(list, 0, adminui::RegistrationListModel::NoteRole);
         },
         true},
    };

    for (const Kind& kind : kinds()) {
        SCOPED_TRACE(kind.what);
        nameEverythingAs(kind.raw);
        actions = std::make_unique<ViewModelActions>(*vm);
        root = std::make_unique<screens::RootController>(*actions, *vm->groupsModel(), *vm->dmrLink(), rootSettings);
        tab = std::make_unique<groups::GroupsTabModel>(*vm);
        detail = std::make_unique<groups::GroupDetailModel>(*vm, platform->groups[0]);
        detail->loadDevices();
        ASSERT_TRUE(test::pumpUntil([&] { return !detail->isLoading() && !detail->deviceCards().isEmpty(); }));
        for (const Place& place : places) {
            SCOPED_TRACE(place.where);
            EXPECT_EQ(place.shows(kind.raw), place.expected(kind));
        }
        for (const TextPlace& place : textPlaces) {
            SCOPED_TRACE(place.where);
            EXPECT_EQ(place.shows(kind.raw), place.afterAppWords ? kind.textAfterWords() : kind.text());
        }
        detail.reset();
        tab.reset();
        root.reset();
        actions.reset();
    }
    // Two names that differ only in what draws nothing never look alike.
    const QString plain = QStringLiteral("第二组");
    for (const QString& other : {plain + cps({0x200B}), plain + cps({0x2060}), plain + cps({0xFEFF}), plain + cps({0x200D})}) {
        EXPECT_NE(shownPeerName(other), shownPeerName(plain));
        EXPECT_NE(shownPeerName(other), shownPeerName(plain + cps({0x200C})));
    }
}

// Every string a model offers the screens, with where it lies ("cells[].name").
void collectStrings(const QVariant& value, const QString& path, int depth, std::vector<std::pair<QString, QString>>& out);

void collectObject(const QObject* object, const QString& path, int depth,
                   std::vector<std::pair<QString, QString>>& out) {
    if (!object || depth > 3) return;
    const QMetaObject* meta = object->metaObject();
    for (int i = QObject::staticMetaObject.propertyCount(); i < meta->propertyCount(); ++i) {
        const QMetaProperty property = meta->property(i);
        collectStrings(property.read(object), path + "." + property.name(), depth + 1, out);
    }
    if (const auto* model = qobject_cast<const QAbstractItemModel*>(object)) {
        const QHash<int, QByteArray> roles = model->roleNames();
        for (int row = 0; row < model->rowCount(); ++row) {
            for (auto role = roles.begin(); role != roles.end(); ++role)
                collectStrings(model->data(model->index(row, 0), role.key()), path + "[]." + role.value(), depth + 1, out);
        }
    }
}

void collectStrings(const QVariant& value, const QString& path, int depth, std::vector<std::pair<QString, QString>>& out) {
    if (value.metaType().flags() & QMetaType::PointerToQObject) {
        collectObject(*static_cast<QObject* const*>(value.constData()), path, depth, out);
    } else if (value.typeId() == QMetaType::QString) {
        out.emplace_back(path, value.toString());
    } else if (value.typeId() == QMetaType::QStringList) {
        for (const QString& s : value.toStringList()) out.emplace_back(path + "[]", s);
    } else if (value.typeId() == QMetaType::QVariantMap) {
        const QVariantMap map = value.toMap();
        for (auto it = map.begin(); it != map.end(); ++it) collectStrings(it.value(), path + "." + it.key(), depth, out);
    } else if (value.typeId() == QMetaType::QVariantList) {
        for (const QVariant& item : value.toList()) collectStrings(item, path + "[]", depth, out);
    }
}

// A new property or role that hands the screens a name as it came is hard
// to miss: with every name holding a zero-width space, no string a model
// offers holds one, but the values the screens hand back (a group to join,
// a call sign to unblock or to centre the map on, a field being edited).
TEST_F(ShownNames, NoModelOffersTheScreensANameAsItCame) {
    const QString raw = "第二组" + cps({0x200B});
    nameEverythingAs(raw);
    vm->blockUser(raw);
    screens::AppSettings rootSettings(settingsDir.filePath("root.conf"));
    ViewModelActions actions(*vm);
    screens::RootController root(actions, *vm->groupsModel(), *vm->dmrLink(), rootSettings);
    vm->servers()->selectPlatformServer(PlatformServer{raw, raw, QStringLiteral("1")});
    screens::LoginController login(actions, rootSettings, *vm->servers());
    screens::ServerPickerModel picker;
    picker.setServers({QVariantMap{{"name", raw}, {"host", raw}, {"port", "1"}}});
    picker.appeared();
    groups::GroupsTabModel tab(*vm);
    groups::GroupDetailModel detail(*vm, platform->groups[0]);
    detail.loadDevices();
    ASSERT_TRUE(test::pumpUntil([&] { return !detail.isLoading() && !detail.deviceCards().isEmpty(); }));
    groups::DeviceEditForm deviceSheet(*vm->groupsModel(), platform->details[1].devices[0], nullptr);
    groups::ATConsole atSheet(*vm->groupsModel(), platform->details[1].devices[0]);
    groups::GroupEditForm groupSheet(*vm->groupsModel(), platform->groups[0]);
    settingstab::SettingsTabModel settings(*vm, *vm->groupsModel(), *appearance);
    settingstab::ProfileModel profile(*vm, *vm->groupsModel());
    settingstab::BlockedListModel blocked(*vm);
    settingstab::ReportForm report;
    report.setCallsign(raw);
    DMRBridgeConfig config = vm->dmrLink()->dmrBridgeConfig();
    config.callsign = raw;
    vm->dmrLink()->setDmrBridgeConfig(config);
    dmr::DmrRoomModel dmrRoom(*vm->dmrLink());
    voice::VoiceHistoryModel history;
    history.setSignedInCallSign(QStringLiteral("BG5ME"));
    history.setSources({}, {TextMessage(raw.toStdString(), 7, "73", 1000.0, false, 1)});
    conference::CommentTrackModel comments;
    comments.setMessages({TextMessage(raw.toStdString(), 7, "73", 1000.0, false, 1)});
    QTemporaryDir mapDir;
    UserDefaults mapDefaults(mapDir.filePath("map.ini"));
    location::LocationService locations(clock, std::make_shared<test::ScriptedPositionSource>(), mapDefaults);
    locations.updatePeer(raw.toStdString(), 31.2, 121.4);
    map::MapTabModel mapTab(locations, mapDefaults, clock, std::string("BG5ME-7"),
                            [](QUrl) -> QCoro::Task<map::LaunchOutcome> { co_return map::LaunchOutcome{}; });
    mapTab.annotationTapped(raw);
    test::FakeAdminOperations admin;
    admin.users = {PttUser{.id = 1, .name = raw, .phone = raw, .callsign = raw}};
    admin.registrations = {PttRegistration{.id = 1, .name = raw, .phone = raw, .callsign = raw}};
    PttServerNode node;
    node.id = 1;
    node.name = node.udpPort = raw;
    node.dnsName = node.owerCallsign = raw;
    admin.nodes = {node};
    adminui::UserListModel users(admin);
    adminui::RegistrationListModel registrations(admin, [](const QUrl&) { return true; });
    adminui::ServerNodeListModel nodes(admin);
    users.show();
    registrations.show();
    nodes.show();
    admin.settle();
    test::FakeConferenceSession session;
    session.current = group(1, raw);
    session.rooms = {group(1, raw), group(2, raw)};
    session.call = raw;
    session.speaker = raw + "-9";
    session.detail = GroupDetail{1, {device(12, raw, 1)}};
    conference::ConferenceRoomModel conferenceRoom(session, std::make_shared<test::FakeConferenceActions>(), clock);
    test::FakeSpeakerRoom room;
    room.current = group(1, raw);
    room.groupList = {group(1, raw), group(2, raw)};
    room.heard = raw + "-9";
    room.own = raw + "-7";
    room.speakers = {test::speaker(raw, 9, 0.5f)};
    multispeaker::MultiSpeakerRoomModel speakerRoom(room, clock);

    const std::vector<std::pair<const char*, const QObject*>> models = {
        {"RootController", &root}, {"LoginController", &login}, {"ServerPickerModel", &picker},
        {"GroupsTabModel", &tab}, {"GroupDetailModel", &detail}, {"DeviceEditForm", &deviceSheet},
        {"ATConsole", &atSheet}, {"GroupEditForm", &groupSheet}, {"SettingsTabModel", &settings},
        {"ProfileModel", &profile}, {"BlockedListModel", &blocked}, {"ReportForm", &report},
        {"DmrRoomModel", &dmrRoom}, {"VoiceHistoryModel", &history}, {"CommentTrackModel", &comments},
        {"MapTabModel", &mapTab}, {"UserListModel", &users}, {"RegistrationListModel", &registrations},
        {"ServerNodeListModel", &nodes}, {"ConferenceRoomModel", &conferenceRoom},
        {"MultiSpeakerRoomModel", &speakerRoom},
    };
    // The values the screens hand back to the app, which must stay as they
    // came, and the fields being edited.
    const QStringList handedBack = {
        "RootController.currentGroup.name",      "RootController.pickerRows[].group.name",
        "ServerPickerModel.servers[].name",      "ServerPickerModel.servers[].host",
        "ServerPickerModel.sortedServers[].name", "ServerPickerModel.sortedServers[].host",
        "GroupsTabModel.cells[].name",           "GroupDetailModel.group.name",
        "GroupDetailModel.targetGroups[].name",  "DeviceEditForm.name",
        "GroupEditForm.name",                    "BlockedListModel.callsigns[]",
        "ReportForm.callsign",                   "MapTabModel.annotations[].callsign",
        "MapTabModel.tags[].callsign",           "MapTabModel.detail.callsign",
        "MapTabModel.pinModel[].modelData.callsign", "MapTabModel.tagModel[].modelData.callsign",
        "SettingsTabModel.blocked.callsigns[]",
        "MapTabModel.selectedCallsign",          "ConferenceRoomModel.groups[].name",
        "ConferenceRoomModel.members[].key",     "ConferenceRoomModel.topBar.groups[].name",
        "ConferenceRoomModel.topBar.roomPicker.groups[].name",
        "MultiSpeakerRoomModel.groupName",       "MultiSpeakerRoomModel.groups[].name",
        "MultiSpeakerRoomModel.speakers[].speakerId",
    };
    int found = 0;
    for (const auto& [name, model] : models) {
        std::vector<std::pair<QString, QString>> strings;
        collectObject(model, QString::fromLatin1(name), 0, strings);
        for (const auto& [path, text] : strings) {
            if (!text.contains(QChar(0x200B))) continue;
            ++found;
            EXPECT_TRUE(handedBack.contains(path)) << path.toStdString() << " offers the screens a name as it came";
        }
    }
    EXPECT_GT(found, 0) << "the values handed back are found where they are";
}

// What is kept and sent back is the name as it came: a group named with a
// zero-width space is joined, looked up and stored as the platform named it.
TEST_F(ShownNames, TheNameItselfIsNeverChanged) {
    const QString raw = "第二组" + cps({0x200B});
    nameEverythingAs(raw);
    groups::GroupsTabModel tab(*vm);
    const QVariantMap cell = tab.cells().value(0).toMap();
    EXPECT_EQ(cell.value("name").toString(), raw);
    EXPECT_EQ(cell.value("shownName").toString(), "第二组❰U+200B❱");
    EXPECT_EQ(vm->groupsModel()->currentGroup()->name, raw);
    tab.joinGroup(2);
    ASSERT_TRUE(test::pumpUntil([&] { return !platform->joins.empty(); }));
    EXPECT_EQ(platform->joins.back(), 2);
    ASSERT_TRUE(test::pumpUntil([&] { return vm->groupsModel()->currentGroup()->id == 2; }));
    EXPECT_EQ(vm->groupsModel()->currentGroup()->name, raw);
}

// The cut mark a sheet shows after a text cut on receipt stays whole on its
// line: the text layout breaks no line inside it, at any width.
TEST(CutMark, TheLayoutNeverBreaksALineInsideIt) {
    const QString shown = shownCutMark();
    const QString paragraph = QStringLiteral("第一行的文字，第二行的文字，第三行") + shown;
    const qsizetype markStart = paragraph.size() - shown.size();
    QFont font;
    font.setPixelSize(15);
    // A line about as narrow as the mark has to break it somewhere; a sheet
    // is many times wider.
    const qreal markWidth = QFontMetricsF(font).horizontalAdvance(shown);
    int linesMet = 0;
    for (qreal width = std::ceil(2 * markWidth); width <= 420; width += 3) {
        SCOPED_TRACE(width);
        QTextLayout layout(paragraph, font);
        QTextOption option;
        option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
        layout.setTextOption(option);
        layout.beginLayout();
        for (QTextLine line = layout.createLine(); line.isValid(); line = layout.createLine()) {
            line.setLineWidth(width);
            const qsizetype start = line.textStart();
            EXPECT_FALSE(start > markStart && start < paragraph.size()) << "a line starts inside the mark at " << start;
            if (start > 0) ++linesMet;
        }
        layout.endLayout();
    }
    EXPECT_GT(linesMet, 0) << "the paragraph was broken into lines at all";
}

}  // namespace
