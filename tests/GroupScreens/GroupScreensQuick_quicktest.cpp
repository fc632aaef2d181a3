// The group screens' QML over their models, in offscreen windows at phone
// and desktop size: each state loads without a QML warning and is saved as
// a picture to look at.
#include <gtest/gtest.h>

#include <functional>

#include <QDir>
#include <QJsonArray>
#include <QQmlComponent>
#include <QQmlContext>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickView>
#include <QQuickWindow>
#include <QTest>

#include "GroupScreens/GroupScreensFixture.h"
#include "Veltrano/GroupScreens/GroupDetailModel.h"
#include "Veltrano/GroupScreens/GroupScreensQml.h"
#include "Veltrano/GroupScreens/GroupSheets.h"
#include "Veltrano/Screens/Palette.h"
#include "Veltrano/Screens/ScreenEngine.h"

using namespace ptt;
using namespace ptt::groups;
using namespace ptt::test;

namespace {

class GroupScreensQuick : public GroupScreensFixture {
protected:
    void SetUp() override {
        QJsonObject car{{"id", 42}, {"callsign", "BG7ABC"}, {"ssid", 7}, {"name", "车台"}, {"status", 1},
                        {"group_id", 1}, {"dev_model", 10}, {"rf_type", 5}, {"priority", 100}, {"dmrid", 4601234},
                        {"qth", "深圳"}, {"is_online", true}, {"last_voice_end_time", "2026-12-14T08:05:00.000Z"}};
        startWith(QJsonArray{groupJson(1, "公共大厅", 0, 3, 12), groupJson(2, "深圳中继互联一个很长很长的群组名称", 1, 0, 8),
                             groupJson(7, "周末会议", 7, 2, 5), groupJson(8, "空会议室", 7, 0, 4),
                             groupJson(10, "全双工房间", 10, 0, 3), groupJson(5, "车友会", 6, 0, 2)},
                  {car,
                   QJsonObject{{"id", 43}, {"callsign", "BG7ABC"}, {"ssid", 1}, {"group_id", 1}, {"status", 2},
                               {"dev_model", 102}, {"is_online", true}},
                   QJsonObject{{"id", 44}, {"callsign", "BA1ZZZ"}, {"ssid", 9}, {"name", "家里"}, {"group_id", 1},
                               {"status", 0}, {"dev_model", 200}, {"is_online", false}},
                   QJsonObject{{"id", 45}, {"callsign", "BG5ME"}, {"ssid", 7}, {"name", "我的手机"}, {"group_id", 2},
                               {"status", 0}, {"dev_model", 5}, {"is_online", true}}});
        vm->setCurrentGroup(vm->groups()[2]);
        screens::registerScreenTypes();
        registerGroupScreenTypes();
    }

    // The tab in a window of this size, shown.
    std::unique_ptr<QQuickView> showTab(QSize size) {
        auto view = std::make_unique<QQuickView>();
        screens::addModuleImportPath(*view->engine());
        view->setInitialProperties({{QStringLiteral("model"), QVariant::fromValue(static_cast<QObject*>(tab.get()))}});
        view->setResizeMode(QQuickView::SizeRootObjectToView);
        view->resize(size);
        view->setSource(GroupScreens::tabViewUrl());
        EXPECT_EQ(view->status(), QQuickView::Ready);
        view->show();
        EXPECT_TRUE(QTest::qWaitForWindowExposed(view.get()));
        pumpUntil([] { return false; }, std::chrono::milliseconds(100));
        return view;
    }
    // The visible items of that name under an item, in the item tree (a
    // view's delegates are not its QObject children).
    static QList<QQuickItem*> findAll(QQuickItem* under, const QString& name) {
        QList<QQuickItem*> found;
        for (QQuickItem* child : under->childItems()) {
            if (!child->isVisible()) continue;
            if (name.isEmpty() || child->objectName() == name) found << child;
            found << findAll(child, name);
        }
        return found;
    }
    static QQuickItem* find(QQuickView& view, const QString& name) {
        const QList<QQuickItem*> all = findAll(view.contentItem(), name);
        return all.isEmpty() ? nullptr : all.front();
    }
    static QPoint centreOf(QQuickItem* item) {
        return item->mapToScene(QPointF(item->width() / 2, item->height() / 2)).toPoint();
    }
    QStringList paths() const {
        QStringList out;
        for (const RecordedRequest& r : peer.requests()) out << r.path;
        return out;
    }

    // Renders the tab in its present state at both sizes.
    void shoot(const QString& name) {
        const QString shots = QStringLiteral(SCREENSHOT_DIR);
        QDir().mkpath(shots);
        for (const QSize size : {QSize(390, 844), QSize(1280, 800)}) {
            QQuickView view;
            screens::addModuleImportPath(*view.engine());
            view.setInitialProperties({{QStringLiteral("model"), QVariant::fromValue(static_cast<QObject*>(tab.get()))}});
            view.setResizeMode(QQuickView::SizeRootObjectToView);
            view.resize(size);
            view.setSource(GroupScreens::tabViewUrl());
            ASSERT_EQ(view.status(), QQuickView::Ready) << name.toStdString();
            view.show();
            pumpUntil([] { return false; }, std::chrono::milliseconds(150));
            const QString file = QStringLiteral("%1/groups-%2-%3x%4.png").arg(shots, name).arg(size.width()).arg(size.height());
            EXPECT_TRUE(screens::saveWindowImage(view, file)) << file.toStdString();
        }
    }
};

TEST_F(GroupScreensQuick, TheTabForAnAdministratorAndForOthers) {
    shoot(QStringLiteral("tab-admin"));
    PTTViewModelTestAccess::setStation(*vm, QStringLiteral("BG5ME"), 7);
    PTTViewModelTestAccess::setAdmin(*vm, false);
    shoot(QStringLiteral("tab-user"));
    tab->setSearchText(QStringLiteral("会议"));
    shoot(QStringLiteral("tab-search"));
}

// Names that hold what draws nothing or turns text round show it where it
// is, on the cards and in the device rows: "第二组" and "第二组" with a
// zero-width space beside it are told apart.
TEST_F(GroupScreensQuick, CardsAndDeviceRowsShowWhatANameHoldsWhereItIs) {
    peer.setReply(QStringLiteral("/group/list/mini"),
                  PeerReply::success(QJsonArray{groupJson(1, "grp\u202EABC\u202C\u0007X", 0, 2, 4),
                                                groupJson(2, "第二组", 0, 0, 3), groupJson(3, "第二组\u200B", 0, 0, 3)}));
    table.put(QJsonObject{{"id", 46}, {"callsign", "BG\u202E7"}, {"ssid", 5}, {"name", "pay\u200Bpal"}, {"group_id", 1},
                          {"status", 0}, {"dev_model", 10}, {"is_online", true}});
    runTask(vm->loadGroups());
    ASSERT_EQ(vm->groups().size(), 3);
    {
        auto view = showTab(QSize(390, 844));
        QStringList names, shown;
        for (QQuickItem* item : findAll(view->contentItem(), QStringLiteral("groupCardName"))) {
            names << item->property("name").toString();
            shown << item->property("text").toString();
        }
        EXPECT_TRUE(names.contains(QStringLiteral("grp❰U+202E❱ABC❰U+202C❱❰U+0007❱X"))) << names.join('|').toStdString();
        // Cut to the card, it still shows its marks.
        const QString odd = shown.value(names.indexOf(QStringLiteral("grp❰U+202E❱ABC❰U+202C❱❰U+0007❱X")));
        EXPECT_GE(odd.count(QChar(0x2770)), 1) << odd.toStdString();
        EXPECT_TRUE(shown.contains(QStringLiteral("第二组")));
        EXPECT_TRUE(shown.contains(QStringLiteral("第二组❰U+200B❱")));
    }
    shoot(QStringLiteral("tab-odd-names"));
    GroupDetailModel& d = openDetail(1);
    ASSERT_FALSE(d.deviceCards().isEmpty());
    {
        auto view = showTab(QSize(390, 844));
        QStringList titles;
        for (QQuickItem* item : findAll(view->contentItem(), QStringLiteral("deviceTitle")))
            titles << item->property("text").toString();
        // The admin's buttons leave the title little room: the mark cut
        // short, the call sign and the SSID whole.
        EXPECT_TRUE(titles.contains(QStringLiteral("BG❰U+202E❱7-5")) || titles.contains(QStringLiteral("BG❰…❱7-5")))
            << titles.join('|').toStdString();
    }
    shoot(QStringLiteral("detail-odd-names"));
}

// Two groups whose names differ only in what draws nothing read apart on
// their cards at both sizes: a U+FEFF at a name's start, which the
// platform's JSON reader dropped, and a zero-width space in a name too
// long for its card, which the card's own cut hid.
TEST_F(GroupScreensQuick, CardsOfTwinNamesReadApart) {
    const QString longName = QStringLiteral("深圳中继互联一个很长很长的群组名称");
    const QString zwsp(QChar(0x200B)), feff(QChar(0xFEFF));
    const std::pair<QString, QString> twins[] = {
        {QStringLiteral("前导BOM"), feff + QStringLiteral("前导BOM")},
        {longName, longName + zwsp},
        {longName, longName.left(5) + zwsp + longName.mid(5)},
    };
    for (const auto& [one, other] : twins) {
        SCOPED_TRACE(other.toStdString());
        peer.setReply(QStringLiteral("/group/list/mini"),
                      PeerReply::success(QJsonArray{groupJson(1, one, 0, 0, 3), groupJson(2, other, 0, 0, 3)}));
        runTask(vm->loadGroups());
        ASSERT_EQ(vm->groups().size(), 2);
        for (const QSize size : {QSize(390, 844), QSize(1280, 800)}) {
            SCOPED_TRACE(size.width());
            auto view = showTab(size);
            QStringList shown;
            for (QQuickItem* item : findAll(view->contentItem(), QStringLiteral("groupCardName"))) {
                shown << item->property("text").toString();
                EXPECT_FALSE(item->property("truncated").toBool()) << shown.back().toStdString();
            }
            ASSERT_EQ(shown.size(), 2);
            EXPECT_NE(shown[0], shown[1]) << shown[0].toStdString();
        }
    }
    shoot(QStringLiteral("tab-twin-names"));
}

TEST_F(GroupScreensQuick, TheDetailWithDevicesOnlineAndOffline) {
    GroupDetailModel& d = openDetail(1);
    d.setMyDevicesExpanded(true);
    shoot(QStringLiteral("detail"));
}

// A failed action and a failed load both show the retry view instead of
// the list.
TEST_F(GroupScreensQuick, TheDetailsTwoKindsOfFailure) {
    GroupDetailModel& d = openDetail(1);
    table.setHttpFailure(QStringLiteral("/device/update"), 401);
    d.toggleMuteTransmit(42);
    ASSERT_TRUE(pumpUntil([&] { return !d.isOperating() && d.failureShown(); }));
    shoot(QStringLiteral("detail-action-failed"));
    table.setHttpFailure(QStringLiteral("/device/db/list"), 401);
    d.loadDevices();
    ASSERT_TRUE(pumpUntil([&] { return d.failureShown(); }));
    shoot(QStringLiteral("detail-load-failed"));
}

TEST_F(GroupScreensQuick, EachSheet) {
    tab->openCreateForm();
    shoot(QStringLiteral("sheet-create"));
    tab->closeCreateForm();
    GroupDetailModel& d = openDetail(1);
    d.openGroupEdit();
    shoot(QStringLiteral("sheet-group-edit"));
    d.openDeviceEdit(42);
    qobject_cast<DeviceEditForm*>(d.deviceEdit())->setDmrid(QStringLiteral("46x"));
    shoot(QStringLiteral("sheet-device"));
    d.openATConsole(42);
    auto* console = qobject_cast<ATConsole*>(d.atConsole());
    peer.queueReply(QStringLiteral("/device/at"), PeerReply::success(QJsonObject{{"response", "KZV-7100 V2.3.1"}}));
    peer.queueReply(QStringLiteral("/device/at"), PeerReply::statusOnly(401));
    for (const char* c : {"AT+VER", "AT+RESET"}) {
        const qsizetype before = console->history().size();
        console->setCommand(QString::fromLatin1(c));
        console->send();
        ASSERT_TRUE(pumpUntil([&] { return console->history().size() == before + 1; }));
    }
    shoot(QStringLiteral("sheet-at"));
}

// The my-devices section opened at the list's top stays in view whole (its
// header and first row), grows in an animation, and the list resting under
// its tall header reloads nothing when let go.
TEST_F(GroupScreensQuick, TheOpenedSectionStaysInViewAndARestingListDoesNotReload) {
    table.put(QJsonObject{{"id", 46}, {"callsign", "BG5ME"}, {"ssid", 8}, {"group_id", 2}, {"dev_model", 5}});
    table.put(QJsonObject{{"id", 47}, {"callsign", "BG5ME"}, {"ssid", 9}, {"group_id", 7}, {"dev_model", 5}});
    for (int i = 0; i < 20; ++i) {  // a list longer than the window, so it scrolls
        table.put(QJsonObject{{"id", 100 + i}, {"callsign", QStringLiteral("BA4N%1").arg(i, 2, 10, QLatin1Char('0'))},
                              {"ssid", 1}, {"group_id", 1}, {"dev_model", 5}});
    }
    GroupDetailModel& d = openDetail(1);
    ASSERT_GE(d.myDevicesNotInGroupValue().size(), 3);
    for (const QSize size : {QSize(390, 844), QSize(1280, 800)}) {
        SCOPED_TRACE(size.width());
        d.setMyDevicesExpanded(false);
        std::unique_ptr<QQuickView> view = showTab(size);
        QQuickItem* list = find(*view, QStringLiteral("deviceList"));
        ASSERT_TRUE(list);
        const auto top = [&](const char* name) {
            QQuickItem* item = find(*view, QString::fromLatin1(name));
            return item ? item->mapToScene(QPointF(0, 0)).y() : -1e9;
        };
        const double listTop = list->mapToScene(QPointF(0, 0)).y();
        EXPECT_GE(top("myDevicesHeader"), listTop - 0.5);

        QQuickItem* rows = find(*view, QStringLiteral("myDevicesHeader"))->parentItem()->findChild<QQuickItem*>(QStringLiteral("myDevicesRows"));
        ASSERT_TRUE(rows);
        // Where the animation starts: closed, right after the change (before
        // any frame, which a loaded machine may draw only once the animation
        // is over); and where it ends: every row open.
        const qreal closedHeight = rows->height();
        d.setMyDevicesExpanded(true);
        EXPECT_EQ(rows->height(), closedHeight) << "the rows open in an animation, not at once";
        EXPECT_LT(closedHeight, 56.0);
        ASSERT_TRUE(pumpUntil([&] { return rows->height() >= 3 * 56.0; }, std::chrono::milliseconds(20000)));
        // The list comes to rest (the rows' last steps and the list's
        // repositioning after them run on the wall clock, late on a loaded
        // machine): the header and the rows stay where they are over a few
        // looks 100 ms apart.
        ASSERT_TRUE(pumpUntil(
            [&, last = std::pair<double, double>(-1, -1), same = 0]() mutable {
                const std::pair<double, double> now{rows->height(), top("myDevicesHeader")};
                same = now == last ? same + 1 : 0;
                last = now;
                if (same < 3) QTest::qWait(100);
                return same >= 3;
            },
            std::chrono::milliseconds(20000)));
        EXPECT_GE(top("myDevicesHeader"), listTop - 0.5);
        EXPECT_GE(top("myDeviceRow"), listTop - 0.5);
        if (size.width() == 390) {
            EXPECT_TRUE(screens::saveWindowImage(*view, QStringLiteral(SCREENSHOT_DIR "/groups-detail-section-open-390x844.png")));
        }

        peer.clearRequests();
        QMetaObject::invokeMethod(list, "dragEnded");  // let go without a pull
        pumpUntil([] { return false; }, std::chrono::milliseconds(200));
        EXPECT_FALSE(paths().contains(QStringLiteral("/device/db/list")));
    }
}

// A row of the section keeps its layout without a group name and a
// nickname: the call sign beside the symbol, "加入" at the trailing edge.
TEST_F(GroupScreensQuick, AMyDeviceRowWithoutGroupNameOrNicknameKeepsItsLayout) {
    table.put(QJsonObject{{"id", 48}, {"callsign", "BG5ME"}, {"ssid", 3}, {"group_id", 99}, {"dev_model", 5}});
    GroupDetailModel& d = openDetail(1);
    d.setMyDevicesExpanded(true);
    std::unique_ptr<QQuickView> view = showTab(QSize(390, 844));
    pumpUntil([] { return false; }, std::chrono::milliseconds(300));
    int checked = 0;
    for (QQuickItem* row : findAll(view->contentItem(), QStringLiteral("myDeviceRow"))) {
        QQuickItem* title = findAll(row, QStringLiteral("myDeviceTitle")).value(0);
        QQuickItem* join = findAll(row, QStringLiteral("myDeviceJoin")).value(0);
        ASSERT_TRUE(title && join);
        SCOPED_TRACE(title->property("text").toString().toStdString());
        EXPECT_NEAR(title->mapToItem(row, QPointF(0, 0)).x(), 12 + 30 + 5, 3);
        EXPECT_NEAR(join->mapToItem(row, QPointF(join->width(), 0)).x(), row->width() - 12, 1);
        ++checked;
    }
    EXPECT_GE(checked, 2);
    EXPECT_TRUE(screens::saveWindowImage(*view, QStringLiteral(SCREENSHOT_DIR "/groups-detail-bare-rows-390x844.png")));
}

// The card's menu: a long press on the name or a right click anywhere on
// the card opens it (the name's tap only opens the details); its entries
// carry symbols, the dividers are drawn, "删除设备" is red.
TEST_F(GroupScreensQuick, TheDeviceMenuOpensByLongPressOnTheNameOrRightClick) {
    openDetail(1);
    std::unique_ptr<QQuickView> view = showTab(QSize(390, 844));
    QQuickItem* name = find(*view, QStringLiteral("deviceName"));
    ASSERT_TRUE(name);
    QQuickItem* card = name->parentItem();
    QObject* menu = card->findChild<QObject*>(QStringLiteral("deviceMenu"));
    ASSERT_TRUE(menu);
    const auto menuOpen = [&] { return menu->property("opened").toBool(); };

    QTest::mousePress(view.get(), Qt::LeftButton, {}, centreOf(name));
    ASSERT_TRUE(pumpUntil(menuOpen, std::chrono::milliseconds(2000)));
    QTest::mouseRelease(view.get(), Qt::LeftButton, {}, centreOf(name));
    EXPECT_FALSE(card->property("expanded").toBool());

    int dividers = 0;
    for (QQuickItem* item : findAll(view->contentItem(), QString())) {
        if (item->objectName() == QStringLiteral("deviceMenuDivider")) ++dividers;
        if (item->objectName() == QStringLiteral("deviceMenu_delete")) {
            QQuickItem* text = findAll(item, QStringLiteral("deviceMenuText")).value(0);
            ASSERT_TRUE(text);
            EXPECT_EQ(text->property("color").value<QColor>(), screens::Palette::red());
        }
    }
    EXPECT_EQ(dividers, 2);
    EXPECT_TRUE(screens::saveWindowImage(*view, QStringLiteral(SCREENSHOT_DIR "/groups-detail-menu-390x844.png")));
    QMetaObject::invokeMethod(menu, "close");
    ASSERT_TRUE(pumpUntil([&] { return !menuOpen(); }, std::chrono::milliseconds(2000)));

    QTest::mouseClick(view.get(), Qt::LeftButton, {}, centreOf(name));
    pumpUntil([] { return false; }, std::chrono::milliseconds(100));
    EXPECT_TRUE(card->property("expanded").toBool());
    EXPECT_FALSE(menuOpen());

    const QPoint symbol = card->mapToScene(QPointF(20, 30)).toPoint();
    QTest::mouseClick(view.get(), Qt::RightButton, {}, symbol);
    EXPECT_TRUE(pumpUntil(menuOpen, std::chrono::milliseconds(2000)));
}

// The card's menu as the window shows it, in order: a user's own device
// offers "删除设备" alone, with no line above or below it; an
// administrator's groups stay divided, once each.
TEST_F(GroupScreensQuick, TheDeviceMenuDividesOnlyBetweenItsGroups) {
    const struct {
        const char* role;
        bool admin;
        QStringList entries;
    } cases[] = {
        {"user", false, {"deviceMenu_delete"}},
        {"administrator", true,
         {"deviceMenu_muteReceive", "deviceMenu_muteTransmit", "deviceMenu_changeGroup", "deviceMenuDivider",
          "deviceMenu_edit", "deviceMenu_at", "deviceMenuDivider", "deviceMenu_delete"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.role);
        PTTViewModelTestAccess::setStation(*vm, QStringLiteral("BG5ME"), 7);
        PTTViewModelTestAccess::setAdmin(*vm, c.admin);
        openDetail(2);
        for (const QSize size : {QSize(390, 844), QSize(1280, 800)}) {
            std::unique_ptr<QQuickView> view = showTab(size);
            QQuickItem* card = nullptr;
            for (QQuickItem* name : findAll(view->contentItem(), QStringLiteral("deviceName"))) {
                if (name->parentItem()->property("card").toMap().value("title") == QStringLiteral("BG5ME-7")) card = name->parentItem();
            }
            ASSERT_TRUE(card);
            QObject* menu = card->findChild<QObject*>(QStringLiteral("deviceMenu"));
            ASSERT_TRUE(menu);
            QTest::mouseClick(view.get(), Qt::RightButton, {}, card->mapToScene(QPointF(20, 30)).toPoint());
            ASSERT_TRUE(pumpUntil([&] { return menu->property("opened").toBool(); }, std::chrono::milliseconds(2000)));
            QStringList entries;
            for (int i = 0; i < menu->property("count").toInt(); ++i) {
                QQuickItem* entry = nullptr;
                QMetaObject::invokeMethod(menu, "itemAt", Q_RETURN_ARG(QQuickItem*, entry), Q_ARG(int, i));
                entries << (entry ? entry->objectName() : QStringLiteral("?"));
            }
            EXPECT_EQ(entries.join(QLatin1Char(' ')).toStdString(), c.entries.join(QLatin1Char(' ')).toStdString());
            EXPECT_TRUE(screens::saveWindowImage(
                *view, QStringLiteral(SCREENSHOT_DIR "/groups-detail-menu-%1-%2x%3.png").arg(c.role).arg(size.width()).arg(size.height())));
            QMetaObject::invokeMethod(menu, "close");
            ASSERT_TRUE(pumpUntil([&] { return !menu->property("opened").toBool(); }, std::chrono::milliseconds(2000)));
        }
        tab->closeDetail();
    }
}

// The online-only switch is green when on; the type picker's rows show their
// images; Escape closes the sheet on top.
TEST_F(GroupScreensQuick, SwitchPickerAndEscape) {
    GroupDetailModel& d = openDetail(1);
    std::unique_ptr<QQuickView> view = showTab(QSize(1280, 800));
    QQuickItem* track = find(*view, QStringLiteral("onlineOnlyTrack"));
    ASSERT_TRUE(track);
    EXPECT_NE(track->property("color").value<QColor>(), screens::Palette::green());
    d.setShowOnlyOnline(true);
    pumpUntil([] { return false; }, std::chrono::milliseconds(50));
    EXPECT_EQ(track->property("color").value<QColor>(), screens::Palette::green());

    d.openGroupEdit();
    pumpUntil([] { return false; }, std::chrono::milliseconds(100));
    QQuickItem* picker = find(*view, QStringLiteral("groupType"));
    ASSERT_TRUE(picker);
    QObject* popup = qvariant_cast<QObject*>(picker->property("popup"));
    ASSERT_TRUE(popup);
    QMetaObject::invokeMethod(popup, "open");
    ASSERT_TRUE(pumpUntil([&] { return popup->property("opened").toBool(); }, std::chrono::milliseconds(2000)));
    int icons = 0;
    for (QQuickItem* item : findAll(view->contentItem(), QStringLiteral("groupTypeIcon"))) {
        if (!item->property("text").toString().isEmpty()) ++icons;
    }
    EXPECT_EQ(icons, GroupEditForm(*vm->groupsModel(), std::nullopt).typeOptions().size());
    EXPECT_TRUE(screens::saveWindowImage(*view, QStringLiteral(SCREENSHOT_DIR "/groups-sheet-type-picker-1280x800.png")));
    QMetaObject::invokeMethod(popup, "close");
    ASSERT_TRUE(pumpUntil([&] { return !popup->property("visible").toBool(); }, std::chrono::milliseconds(2000)));

    const struct {
        const char* name;
        std::function<void()> open;
    } sheets[] = {{"group", [&] { d.openGroupEdit(); }},
                  {"device", [&] { d.openDeviceEdit(42); }},
                  {"AT", [&] { d.openATConsole(42); }}};
    for (const auto& sheet : sheets) {
        SCOPED_TRACE(sheet.name);
        sheet.open();
        pumpUntil([] { return false; }, std::chrono::milliseconds(100));
        QTest::keyClick(view.get(), Qt::Key_Escape);
        pumpUntil([] { return false; }, std::chrono::milliseconds(50));
        EXPECT_EQ(d.groupEdit(), nullptr);
        EXPECT_EQ(d.deviceEdit(), nullptr);
        EXPECT_EQ(d.atConsole(), nullptr);
    }
}

// Escape still closes the sheet on top after a menu or a confirmation that
// stood over it has closed: the AT console opened from the device menu, the
// group sheet after its delete confirmation was cancelled (with Escape or
// with its button).
TEST_F(GroupScreensQuick, EscapeClosesTheSheetAfterAMenuOrConfirmationOverItClosed) {
    GroupDetailModel& d = openDetail(1);
    std::unique_ptr<QQuickView> view = showTab(QSize(390, 844));
    view->requestActivate();
    ASSERT_TRUE(QTest::qWaitForWindowActive(view.get()));
    const auto pump = [](int ms) { pumpUntil([] { return false; }, std::chrono::milliseconds(ms)); };
    const auto confirmation = [&]() -> QObject* {
        for (QObject* o : view->contentItem()->findChildren<QObject*>()) {
            if (o->property("title").toString() == QStringLiteral("确认删除") && o->property("opened").toBool()) return o;
        }
        return nullptr;
    };
    // The group sheet, and over it the confirmation of its "删除群组";
    // whether that opened.
    const auto askToDeleteTheGroup = [&] {
        d.openGroupEdit();
        pump(200);
        QTest::mouseClick(view.get(), Qt::LeftButton, {}, centreOf(find(*view, QStringLiteral("deleteGroupButton"))));
        return pumpUntil([&] { return confirmation() != nullptr; }, std::chrono::milliseconds(2000));
    };
    const struct {
        const char* name;
        std::function<void()> open;
        std::function<bool()> isOpen;
    } cases[] = {
        {"AT console from the device menu",
         [&] {
             QQuickItem* card = nullptr;
             for (QQuickItem* name : findAll(view->contentItem(), QStringLiteral("deviceName"))) {
                 if (name->parentItem()->property("card").toMap().value("offersAT").toBool()) card = name->parentItem();
             }
             ASSERT_TRUE(card);
             QTest::mouseClick(view.get(), Qt::RightButton, {}, card->mapToScene(QPointF(20, 30)).toPoint());
             ASSERT_TRUE(pumpUntil([&] { return find(*view, QStringLiteral("deviceMenu_at")) != nullptr; },
                                   std::chrono::milliseconds(2000)));
             pump(300);
             QTest::mouseClick(view.get(), Qt::LeftButton, {}, centreOf(find(*view, QStringLiteral("deviceMenu_at"))));
             pump(400);
         },
         [&] { return d.atConsole() != nullptr; }},
        {"group sheet after a confirmation cancelled by its button",
         [&] {
             ASSERT_TRUE(askToDeleteTheGroup());
             QQuickItem* cancel = nullptr;
             for (QQuickItem* b : findAll(view->contentItem(), QString())) {
                 if (b->property("text").toString() == QStringLiteral("取消") && b->objectName().isEmpty() &&
                     b->inherits("QQuickButton"))
                     cancel = b;
             }
             ASSERT_TRUE(cancel);
             QTest::mouseClick(view.get(), Qt::LeftButton, {}, centreOf(cancel));
             ASSERT_TRUE(pumpUntil([&] { return confirmation() == nullptr; }, std::chrono::milliseconds(2000)));
             pump(300);
         },
         [&] { return d.groupEdit() != nullptr; }},
        {"group sheet after a confirmation cancelled by Escape",
         [&] {
             ASSERT_TRUE(askToDeleteTheGroup());
             QTest::keyClick(view.get(), Qt::Key_Escape);
             ASSERT_TRUE(pumpUntil([&] { return confirmation() == nullptr; }, std::chrono::milliseconds(2000)));
             pump(300);
             ASSERT_NE(d.groupEdit(), nullptr) << "the first Escape closes only the confirmation";
         },
         [&] { return d.groupEdit() != nullptr; }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        c.open();
        ASSERT_TRUE(c.isOpen());
        QTest::keyClick(view.get(), Qt::Key_Escape);
        pump(100);
        EXPECT_FALSE(c.isOpen());
        d.closeSheets();
        pump(100);
    }
}

// Escape closes the AT console whatever took the keyboard after a command
// was sent: "发送" clicked after typing in the input (disabled while the
// command runs, the button handed the keyboard to the scope around the
// sheet); then the Tab key, which walked past the sheet to the screen
// beneath (typing reached the search field under the dim); or another tab
// and this one again. The tab is hosted as the shell hosts it: a Loader
// that makes it anew each time it is chosen.
TEST_F(GroupScreensQuick, EscapeClosesTheATConsoleAfterACommandWasSent) {
    GroupDetailModel& d = openDetail(1);
    QQuickView view;
    screens::addModuleImportPath(*view.engine());
    view.resize(390, 844);
    view.show();
    view.requestActivate();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&view));
    QQmlComponent hostComponent(view.engine());
    hostComponent.setData("import QtQuick\n"
                          "Loader { property url tab; property var tabProperties\n"
                          "  function choose(shown) { if (shown) setSource(tab, tabProperties); else source = \"\" } }",
                          QUrl());
    std::unique_ptr<QQuickItem> host(qobject_cast<QQuickItem*>(hostComponent.create()));
    ASSERT_TRUE(host) << hostComponent.errorString().toStdString();
    host->setParentItem(view.contentItem());
    host->setSize(QSizeF(390, 844));
    host->setProperty("tab", GroupScreens::tabViewUrl());
    host->setProperty("tabProperties", QVariantMap{{QStringLiteral("model"), QVariant::fromValue(static_cast<QObject*>(tab.get()))}});
    const auto choose = [&](bool shown) {
        QMetaObject::invokeMethod(host.get(), "choose", Q_ARG(QVariant, shown));
        pumpUntil([] { return false; }, std::chrono::milliseconds(200));
    };
    choose(true);
    const auto click = [&](const char* name) {
        QQuickItem* item = findAll(view.contentItem(), QString::fromLatin1(name)).value(0);
        ASSERT_TRUE(item) << name;
        QTest::mouseClick(&view, Qt::LeftButton, {}, centreOf(item));
    };
    const auto type = [&](const char* text) {
        for (const char* c = text; *c; ++c) QTest::keyClick(&view, *c);
    };

    const struct {
        const char* then;
        std::function<void()> steps;
    } cases[] = {
        {"nothing", [] {}},
        {"the Tab key and typing",
         [&] {
             QTest::keyClick(&view, Qt::Key_Tab);
             type("x");
             EXPECT_EQ(d.searchText().toStdString(), "") << "typed into the screen beneath the sheet";
         }},
        {"another tab and this one again", [&] { choose(false); choose(true); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.then);
        d.openATConsole(42);
        pumpUntil([] { return false; }, std::chrono::milliseconds(200));
        auto* console = qobject_cast<ATConsole*>(d.atConsole());
        ASSERT_TRUE(console);
        click("atInput");
        type("at+ver");
        peer.queueReply(QStringLiteral("/device/at"), PeerReply::success(QJsonObject{{"response", "KZV-7100 V2.3.1"}}));
        click("atSend");
        ASSERT_TRUE(pumpUntil([&] { return console->history().size() == 1; }));
        pumpUntil([] { return false; }, std::chrono::milliseconds(100));
        c.steps();
        ASSERT_NE(d.atConsole(), nullptr);
        QTest::keyClick(&view, Qt::Key_Escape);
        pumpUntil([] { return false; }, std::chrono::milliseconds(100));
        EXPECT_EQ(d.atConsole(), nullptr);
        d.closeSheets();
        d.setSearchText(QString());
    }
}

// With no groups at all, pulling the empty state down reloads the list; a
// short pull does not.
TEST_F(GroupScreensQuick, PullingTheEmptyStateReloads) {
    peer.setReply(QStringLiteral("/group/list/mini"), PeerReply::success(QJsonArray{}));
    runTask(vm->loadGroups());
    ASSERT_TRUE(tab->isEmpty());
    shoot(QStringLiteral("tab-empty"));
    std::unique_ptr<QQuickView> view = showTab(QSize(390, 844));
    QQuickItem* area = find(*view, QStringLiteral("groupsEmptyArea"));
    ASSERT_TRUE(area);
    for (const auto& [pull, reloads] : {std::pair{40.0, false}, std::pair{140.0, true}}) {
        SCOPED_TRACE(pull);
        peer.clearRequests();
        area->setProperty("contentY", -pull);
        QMetaObject::invokeMethod(area, "dragEnded");
        pumpUntil([&] { return paths().contains(QStringLiteral("/group/list/mini")); }, std::chrono::milliseconds(reloads ? 3000 : 200));
        EXPECT_EQ(paths().contains(QStringLiteral("/group/list/mini")), reloads);
        area->setProperty("contentY", 0.0);
    }
}

}  // namespace
