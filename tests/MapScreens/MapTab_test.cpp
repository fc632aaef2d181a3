// The map tab: its model over the location service in simulated time (the
// favourites store, centring, directions, tracks, the settings sheet), and
// the QML in offscreen windows over a loopback tile server (tiles loaded and
// cached, pins by age, a track, the tag strip, the sheets, screenshots).
#include <gtest/gtest.h>

#include <QClipboard>
#include <QDir>
#include <QGuiApplication>
#include <QPainter>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickView>
#include <QStandardItemModel>
#include <QTemporaryDir>
#include <QTest>

#include <array>
#include <memory>
#include <vector>

#include "Location/ScriptedPositionSource.h"
#include "MapScreens/LoopbackTileServer.h"
#include "Veltrano/Location/LocationService.h"
#include "Veltrano/Map/LocationSettingsModel.h"
#include "Veltrano/Map/MapItem.h"
#include "Veltrano/Map/MapQml.h"
#include "Veltrano/Map/MapTabModel.h"
#include "Veltrano/Map/PinLayer.h"
#include "Veltrano/Map/TileCache.h"
#include "Veltrano/Screens/ScreenEngine.h"
#include "Veltrano/Screens/Symbols.h"
#include "Veltrano/Settings/StoredKeys.h"
#include "Veltrano/Settings/UserDefaults.h"
#include "Veltrano/support/ManualClock.h"
#include "support/qt/QuickItems.h"

using namespace ptt;
using namespace ptt::map;
using ptt::test::findNamed;
using namespace std::chrono_literals;

namespace {

class MapFixture : public ::testing::Test {
protected:
    QTemporaryDir dir;
    std::unique_ptr<UserDefaults> defaults = std::make_unique<UserDefaults>(dir.filePath("settings.ini"));
    std::shared_ptr<test::ManualClock> clock = std::make_shared<test::ManualClock>();
    std::shared_ptr<test::ScriptedPositionSource> source = std::make_shared<test::ScriptedPositionSource>();
    std::unique_ptr<location::LocationService> service =
        std::make_unique<location::LocationService>(clock, source, *defaults);
    std::vector<QUrl> opened;
    bool browserOpens = true;  // false: no browser could be opened
    std::optional<std::string> me = "BG7ME-7";

    UrlOpener recorder() {
        return [this](QUrl url) -> QCoro::Task<LaunchOutcome> {
            opened.push_back(url);
            co_return LaunchOutcome{browserOpens, browserOpens ? QString() : QStringLiteral("没有浏览器")};
        };
    }
    std::unique_ptr<MapTabModel> tab() {
        return std::make_unique<MapTabModel>(*service, *defaults, clock, me, recorder());
    }
    // The own fix (WGS-84; the service keeps it converted).
    void ownFix(double lat, double lon) {
        service->startLocating();
        source->deliver(lat, lon);
    }
};

TEST_F(MapFixture, FavouritesAreStoredWholeAndReadWhenTheTabAppears) {
    auto first = tab();
    first->appear();
    EXPECT_TRUE(first->favorites().empty());
    first->toggleFavorite("A-1");
    first->toggleFavorite("B-2");
    EXPECT_EQ(defaults->stringArray(stored::locationFavorites).value_or(QStringList{}).size(), 2);

    auto second = tab();
    EXPECT_TRUE(second->favorites().empty());  // read only on appearing
    second->appear();
    EXPECT_EQ(second->favorites(), (std::set<std::string>{"A-1", "B-2"}));
    second->toggleFavorite("A-1");
    second->toggleFavorite("B-2");
    // The last one removed: an empty list is stored, not nothing.
    ASSERT_TRUE(defaults->stringArray(stored::locationFavorites));
    EXPECT_TRUE(defaults->stringArray(stored::locationFavorites)->isEmpty());
    auto third = tab();
    third->appear();
    EXPECT_TRUE(third->favorites().empty());
}

TEST_F(MapFixture, AppearingAsksLocatesAndCentresOnTheOwnFixKeepingTheSpan) {
    auto t = tab();
    EXPECT_EQ(t->region(), (Region{{39.9, 116.4}, 0.1, 0.1}));
    ownFix(10, 20);  // outside China: not converted
    t->appear();
    EXPECT_EQ(source->authorizationRequests, 1);
    EXPECT_TRUE(service->isLocating());
    EXPECT_EQ(t->region(), (Region{{10, 20}, 0.1, 0.1}));
    EXPECT_FALSE(t->regionAnimated());
    // The user's zoom is kept by the locate button.
    t->mapRegionChanged(11, 21, 0.5, 0.4, 30);
    t->locate();
    EXPECT_EQ(t->region(), (Region{{10, 20}, 0.5, 0.4}));
    EXPECT_TRUE(t->regionAnimated());
    EXPECT_EQ(t->heading(), 30);
}

TEST_F(MapFixture, FocusCentresAndZoomsWithoutOpeningTheSheet) {
    service->updatePeer("A-1", 30, 40);
    auto t = tab();
    const int before = t->regionRequest();
    t->focusOn("A-1");
    EXPECT_EQ(t->selectedCallsign(), "A-1");
    EXPECT_EQ(t->region(), (Region{{30, 40}, 0.01, 0.01}));
    EXPECT_EQ(t->regionRequest(), before + 1);
    EXPECT_FALSE(t->showUserDetail());
    // The own key without a fix, and an unknown key: selected, not moved.
    t->focusOn("BG7ME-7");
    EXPECT_EQ(t->selectedCallsign(), "BG7ME-7");
    t->focusOn("Z-9");
    EXPECT_EQ(t->region(), (Region{{30, 40}, 0.01, 0.01}));
    ownFix(10, 20);
    t->focusOn("BG7ME-7");
    EXPECT_EQ(t->region(), (Region{{10, 20}, 0.01, 0.01}));
    // A tap on a pin opens the sheet, also for the selected station.
    t->annotationTapped("A-1");
    EXPECT_TRUE(t->showUserDetail());
    t->setShowUserDetail(false);
    t->annotationTapped("A-1");
    EXPECT_TRUE(t->showUserDetail());
}

TEST_F(MapFixture, DirectionsOpenTheAddressAndCloseTheSheet) {
    service->updatePeer("A-1", 39.9, 116.4);
    auto t = tab();
    t->annotationTapped("A-1");
    t->navigateTo("A-1");
    ASSERT_EQ(opened.size(), 1u);
    EXPECT_EQ(opened[0].toString(), "https://maps.google.com/?daddr=39.9,116.4&dirflg=d");
    EXPECT_FALSE(t->showUserDetail());

    // Unknown station, or a base that is no web address: nothing, sheet stays.
    t->annotationTapped("A-1");
    t->navigateTo("Z-9");
    t->setDirectionsBase("file:///usr/bin");
    t->navigateTo("A-1");
    EXPECT_EQ(opened.size(), 1u);
    EXPECT_TRUE(t->showUserDetail());

    // The base comes from the settings.
    defaults->set(stored::mapDirectionsUrl, QStringLiteral("http://127.0.0.1:9"));
    tab()->navigateTo("A-1");
    ASSERT_EQ(opened.size(), 2u);
    EXPECT_EQ(opened[1].toString(), "http://127.0.0.1:9/?daddr=39.9,116.4&dirflg=d");
}

TEST_F(MapFixture, LocateAndDirectionsSayWhyTheyCannotAndRunningUpdatesAreNotStartedAgain) {
    auto t = tab();
    t->appear();
    t->appear();  // the tab shown again: the updates run already
    EXPECT_EQ(source->starts, 1);
    EXPECT_TRUE(service->isLocating());
    service->stopLocating();
    t->appear();
    EXPECT_EQ(source->starts, 2);

    // No fix: the locate button says why, for a while.
    t->locate();
    EXPECT_NE(t->notice().indexOf("还没有收到你的位置"), -1) << t->notice().toStdString();
    source->authorize(location::LocationAuthorization::restricted);
    t->locate();
    EXPECT_NE(t->notice().indexOf("没有可用的定位来源"), -1) << t->notice().toStdString();
    clock->advance(MapTabModel::kNoticeTime);
    EXPECT_EQ(t->notice(), "");
    EXPECT_EQ(t->regionRequest(), 0);

    // Directions without a browser, or over a base that is no web address:
    // said, and the sheet stays.
    service->updatePeer("A-1", 39.9, 116.4);
    browserOpens = false;
    t->annotationTapped("A-1");
    t->navigateTo("A-1");
    EXPECT_EQ(opened.size(), 1u);
    EXPECT_TRUE(t->showUserDetail());
    EXPECT_NE(t->directionsNotice().indexOf("无法打开浏览器"), -1) << t->directionsNotice().toStdString();
    EXPECT_NE(t->directionsNotice().indexOf("daddr=39.9,116.4"), -1) << t->directionsNotice().toStdString();
    t->setDirectionsBase("file:///usr/bin");
    t->navigateTo("A-1");
    EXPECT_EQ(opened.size(), 1u);
    EXPECT_NE(t->directionsNotice().indexOf("map_directions_url"), -1) << t->directionsNotice().toStdString();
    EXPECT_EQ(t->addressToCopy(), "") << "no address to copy";
}

// What the sheet says of a failed "导航到此位置" stays while the sheet is
// open, however long (a notice cleared after a few seconds left no time to
// read or copy the address), and goes with that showing of the sheet, or
// when the route is shown after all. Without a sheet the tab says it for a
// while.
TEST_F(MapFixture, ADirectionsFailureIsSaidInTheSheetUntilItCloses) {
    service->updatePeer("A-1", 39.9, 116.4);
    const std::string address = "https://maps.google.com/?daddr=39.9,116.4&dirflg=d";
    const struct {
        const char* then;
        std::function<void(MapTabModel&)> steps;
        bool kept;
    } cases[] = {
        {"a minute", [&](MapTabModel&) { clock->advance(60s); }, true},
        {"the favourite, the track and a station's report",
         [&](MapTabModel& t) {
             t.toggleFavorite("A-1");
             t.toggleTrack("A-1");
             service->updatePeer("B-2", 39.91, 116.41);
             clock->advance(MapTabModel::kReportRefresh);
         },
         true},
        {"the sheet closed", [](MapTabModel& t) { t.setShowUserDetail(false); }, false},
        {"the sheet closed and opened again",
         [](MapTabModel& t) {
             t.setShowUserDetail(false);
             t.annotationTapped("A-1");
         },
         false},
        {"the route shown at the next tap",
         [&](MapTabModel& t) {
             browserOpens = true;
             t.navigateTo("A-1");
         },
         false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.then);
        browserOpens = false;
        auto t = tab();
        t->annotationTapped("A-1");
        t->navigateTo("A-1");
        ASSERT_NE(t->directionsNotice().indexOf("没有浏览器"), -1) << t->directionsNotice().toStdString();
        ASSERT_EQ(t->addressToCopy().toStdString(), address);
        EXPECT_EQ(t->notice(), "");
        c.steps(*t);
        EXPECT_EQ(!t->directionsNotice().isEmpty(), c.kept);
        EXPECT_EQ(t->addressToCopy().toStdString(), c.kept ? address : "");
        EXPECT_EQ(t->notice(), "");
    }

    // No sheet open: the tab says it, for its while.
    browserOpens = false;
    auto t = tab();
    t->navigateTo("A-1");
    EXPECT_EQ(t->directionsNotice(), "");
    EXPECT_NE(t->notice().indexOf("没有浏览器"), -1) << t->notice().toStdString();
    clock->advance(MapTabModel::kNoticeTime);
    EXPECT_EQ(t->notice(), "");
}

// The address goes to the clipboard, and the button says so for a moment.
TEST_F(MapFixture, TheAddressTheLauncherCouldNotOpenCanBeCopied) {
    service->updatePeer("A-1", 39.9, 116.4);
    browserOpens = false;
    auto t = tab();
    t->annotationTapped("A-1");
    t->navigateTo("A-1");
    QGuiApplication::clipboard()->setText("before");
    t->copyDirectionsAddress();
    EXPECT_EQ(QGuiApplication::clipboard()->text(), "https://maps.google.com/?daddr=39.9,116.4&dirflg=d");
    EXPECT_TRUE(t->addressCopied());
    clock->advance(MapTabModel::kCopiedTime);
    EXPECT_FALSE(t->addressCopied());
    // Nothing to copy once the sheet closed: the clipboard keeps what it has.
    t->setShowUserDetail(false);
    QGuiApplication::clipboard()->setText("mine");
    t->copyDirectionsAddress();
    EXPECT_EQ(QGuiApplication::clipboard()->text(), "mine");
    EXPECT_FALSE(t->addressCopied());
}

TEST_F(MapFixture, TheDetailRowsShowADifferentSymbolEach) {
    service->updatePeer("A-1", 39.95, 116.45, -80, 3.5);
    ownFix(39.9, 116.4);
    auto t = tab();
    t->annotationTapped("A-1");
    const QVariantList rows = t->detail()["rows"].toList();
    ASSERT_EQ(rows.size(), 6);
    // Compared as drawn: the icon font has aliases, two code points for
    // one picture.
    std::vector<QImage> drawn;
    for (const auto& r : rows) {
        const QString name = r.toMap()["icon"].toString();
        const QString glyph = screens::glyphFor(name);
        ASSERT_FALSE(glyph.isEmpty()) << name.toStdString();
        QImage image(48, 48, QImage::Format_ARGB32_Premultiplied);
        image.fill(Qt::transparent);
        QPainter p(&image);
        QFont font(QString::fromLatin1(screens::kIconFontFamily));
        font.setPixelSize(40);
        p.setFont(font);
        p.setPen(Qt::black);
        p.drawText(image.rect(), Qt::AlignCenter, glyph);
        p.end();
        for (const QImage& other : drawn) EXPECT_NE(image, other) << name.toStdString() << " looks like another row's";
        drawn.push_back(image);
    }
}

TEST_F(MapFixture, DetailAndTracksFollowTheServiceAndTheFilterWindow) {
    service->updatePeer("A-1", 30, 40, -90, 7.5);
    clock->advance(6s);
    service->updatePeer("A-1", 30.001, 40.001, -90, 7.5);
    auto t = tab();
    t->focusOn("A-1");
    QVariantMap detail = t->detail();
    EXPECT_TRUE(detail["hasPeer"].toBool());
    EXPECT_EQ(detail["statusText"].toString(), "在线");
    EXPECT_EQ(detail["rows"].toList().size(), 4);  // no own fix: no distance, no bearing
    EXPECT_EQ(detail["trackCountText"].toString(), "(2点)");
    EXPECT_TRUE(t->tracks().isEmpty());
    t->toggleTrack("A-1");
    ASSERT_EQ(t->tracks().size(), 1);
    EXPECT_EQ(t->tracks()[0].toMap()["points"].toList().size(), 2);
    EXPECT_TRUE(t->detail()["isShowingTrack"].toBool());
    // Five minutes on, the older point has left the window; then the other.
    clock->advance(std::chrono::seconds(300 - 6 + 1));
    EXPECT_EQ(t->tracks()[0].toMap()["points"].toList().size(), 1);
    clock->advance(6s);
    EXPECT_TRUE(t->tracks().isEmpty());
    EXPECT_EQ(t->detail()["statusText"].toString(), "离线");
    t->toggleTrack("A-1");
    EXPECT_FALSE(t->detail()["isShowingTrack"].toBool());
    // A station that is gone: the sheet has nothing to show.
    t->focusOn("Z-9");
    EXPECT_FALSE(t->detail()["hasPeer"].toBool());
}

TEST_F(MapFixture, SettingsSheetAppliesAndStoresEachChange) {
    LocationSettingsModel settings(*service);
    service->startLocating();
    EXPECT_TRUE(service->isLocating());
    settings.setShareEnabled(false);
    EXPECT_FALSE(service->isLocating());
    settings.setShareEnabled(true);
    EXPECT_TRUE(service->isLocating());
    settings.setFilterIndex(4);
    EXPECT_EQ(settings.filterTexts()[4], "全部");
    settings.setShowDistance(false);
    settings.setLocalRecording(false);
    settings.clearAllTracks();  // nothing recorded: nothing happens
    location::LocationService again(clock, source, *defaults);
    EXPECT_EQ(again.settings().filterMinutes, 1440);
    EXPECT_FALSE(again.settings().showDistance);
    EXPECT_FALSE(again.settings().trackLocalRecordingEnabled);
    EXPECT_TRUE(again.settings().locationShareEnabled);
    settings.setFilterIndex(7);  // no such choice
    EXPECT_EQ(service->settings().filterMinutes, 1440);
}

// --- The map item -----------------------------------------------------------

// The layer keeps one picture per pin look: a station that changes state is
// drawn in its new look, and a flood of made-up call signs keeps a bounded
// set of pictures rather than one per name for ever.
TEST(PinLayerTest, PicturesFollowThePinsStateAndStayBounded) {
    MapItem map;
    map.setSize({400, 800});
    map.showRegion(39.9, 116.4, 0.1, 0.1, false);
    QStandardItemModel rows;
    rows.setItemRoleNames({{Qt::UserRole + 1, "modelData"}});
    const auto pin = [](const QString& callsign, bool selected) {
        auto* row = new QStandardItem;
        row->setData(QVariantMap{{"callsign", callsign}, {"label", callsign}, {"latitude", 39.9}, {"longitude", 116.4},
                                 {"status", "online"}, {"isSelected", selected}, {"isMe", false}},
                     Qt::UserRole + 1);
        return row;
    };
    PinLayer layer;
    layer.setSize({400, 800});
    layer.setMapView(&map);
    layer.setModel(&rows);
    layer.setProperty("bodyColor", QColor(Qt::white));  // opaque, to read it back as it is
    const auto paint = [&] {
        QImage out(400, 800, QImage::Format_ARGB32_Premultiplied);
        out.fill(Qt::black);
        QPainter p(&out);
        layer.paint(&p);
        return out;
    };
    const auto bodyAt = [&](const QImage& picture) {
        // The label's right end, left of the station's point by less than
        // half the pin's width.
        const QVariantMap g = layer.geometryFor("BA1XYZ-9");
        const QPointF at = map.pointFor(39.9, 116.4);
        return picture.pixelColor(QPointF(at.x() + g["offsetX"].toDouble() + g["width"].toDouble() - 5,
                                          at.y() + g["offsetY"].toDouble() + 10).toPoint());
    };
    rows.appendRow(pin("BA1XYZ-9", false));
    const QColor plain = bodyAt(paint());
    EXPECT_EQ(plain.rgb(), layer.property("bodyColor").value<QColor>().rgb());
    rows.setItem(0, pin("BA1XYZ-9", true));
    EXPECT_EQ(bodyAt(paint()).rgb(), layer.property("selectedColor").value<QColor>().rgb());

    rows.clear();
    for (int i = 0; i < PinLayer::kMaxSprites + 500; ++i) rows.appendRow(pin(QStringLiteral("X%1-1").arg(i), false));
    paint();
    EXPECT_GT(layer.spriteCount(), 0);
    EXPECT_LE(layer.spriteCount(), PinLayer::kMaxSprites);
}

TEST(MapItemTest, GesturesMoveTheMapAndARegionWaitsUntilTheyEnd) {
    MapItem item;
    item.setSize({400, 800});
    std::vector<std::array<double, 5>> reports;
    QObject::connect(&item, &MapItem::regionReported, [&](double a, double b, double c, double d, double e) {
        reports.push_back({a, b, c, d, e});
    });
    item.showRegion(39.9, 116.4, 0.1, 0.1, false);
    ASSERT_EQ(reports.size(), 1u);
    EXPECT_NEAR(reports[0][3], 0.1, 1e-9);  // the width decides on a tall item
    const QPointF centre = item.pointFor(39.9, 116.4);
    EXPECT_NEAR(centre.x(), 200, 1e-6);
    EXPECT_NEAR(centre.y(), 400, 1e-6);

    item.beginGesture();
    EXPECT_TRUE(item.busy());
    item.panBy(50, -20);  // the content follows the finger
    EXPECT_NEAR(item.pointFor(39.9, 116.4).x(), 250, 1e-6);
    EXPECT_NEAR(item.pointFor(39.9, 116.4).y(), 380, 1e-6);
    item.showRegion(10, 10, 1, 1, false);  // not while the user moves the map
    EXPECT_EQ(reports.size(), 1u);
    // Zooming keeps the point under the fingers where it is.
    const double lat = 39.91, lon = 116.41;
    const QPointF before = item.pointFor(lat, lon);
    item.zoomAround(2.0, before.x(), before.y());
    EXPECT_NEAR(item.pointFor(lat, lon).x(), before.x(), 1e-6);
    EXPECT_NEAR(item.pointFor(lat, lon).y(), before.y(), 1e-6);
    item.rotateBy(90);
    item.endGesture();
    ASSERT_EQ(reports.size(), 2u);
    EXPECT_DOUBLE_EQ(reports[1][4], 90);
    // Turned by 90 degrees, east is up.
    const QPointF c = item.pointFor(item.centerLatitude(), item.centerLongitude());
    const QPointF east = item.pointFor(item.centerLatitude(), item.centerLongitude() + 0.001);
    EXPECT_NEAR(east.x(), c.x(), 0.5);
    EXPECT_LT(east.y(), c.y());

    // Back to north, then the region is reported with heading 0.
    bool done = false;
    QObject::connect(&item, &MapItem::headingResetDone, [&] { done = true; });
    item.resetHeading();
    EXPECT_TRUE(done);
    EXPECT_EQ(item.heading(), 0);
    EXPECT_EQ(reports.back()[4], 0);
    item.showRegion(10, 10, 1, 1, false);
    EXPECT_NEAR(item.centerLatitude(), 10, 1e-9);
}

// --- The QML ----------------------------------------------------------------

class MapScreenTest : public MapFixture {
protected:
    test::LoopbackTileServer tiles;
    QString cacheDir = dir.filePath("tiles");

    static QString screenshotDir() {
        const QString d = QStringLiteral(SCREENSHOT_DIR);
        QDir().mkpath(d);
        return d;
    }

    std::unique_ptr<MapTabHost> host(bool withTiles, QString satelliteUrl = {}) {
        MapTabHost::Options options;
        options.tileUrl = withTiles ? tiles.urlTemplate() : QString();
        options.satelliteTileUrl = satelliteUrl;
        options.tileCacheDir = cacheDir;
        options.attribution = QStringLiteral("© OpenStreetMap contributors");
        return std::make_unique<MapTabHost>(*service, *defaults, clock, [this] { return me; }, recorder(), options);
    }

    struct View {
        std::unique_ptr<QQuickView> view = std::make_unique<QQuickView>();
        QObject* item(const QString& name) const { return findNamed(view->rootObject(), name); }
        QQuickItem* quick(const QString& name) const { return qobject_cast<QQuickItem*>(item(name)); }
        void settle(int turns = 8) const {
            for (int i = 0; i < turns; ++i) QTest::qWait(25);
        }
        void click(const QString& name) const {
            QQuickItem* target = quick(name);
            if (!target) {
                ADD_FAILURE() << "no item " << name.toStdString();
                return;
            }
            QTest::mouseClick(view.get(), Qt::LeftButton, {},
                              target->mapToScene(QPointF(target->width() / 2, target->height() / 2)).toPoint());
            settle();
        }
        void clickAt(QPointF scenePoint) const {
            QTest::mouseClick(view.get(), Qt::LeftButton, {}, scenePoint.toPoint());
            settle();
        }
        QRectF sceneRect(const QString& name) const {
            QQuickItem* target = quick(name);
            return target ? target->mapRectToScene(QRectF(0, 0, target->width(), target->height())) : QRectF();
        }
        bool visible(const QString& name) const {
            QQuickItem* target = quick(name);
            return target && target->isVisible();
        }
        bool shot(const QString& name) const {
            settle(12);
            const QImage image = view->grabWindow();
            return !image.isNull() && image.save(QDir(screenshotDir()).filePath(name + QStringLiteral(".png")));
        }
    };

    View show(MapTabHost& h, QSize size) {
        screens::registerScreenTypes();
        registerMapQmlTypes();
        View v;
        screens::addModuleImportPath(*v.view->engine());
        v.view->setResizeMode(QQuickView::SizeRootObjectToView);
        v.view->resize(size);
        v.view->setColor(Qt::white);
        v.view->setInitialProperties({{QStringLiteral("host"), QVariant::fromValue(&h)}});
        v.view->setSource(MapTabHost::tabUrl());
        if (v.view->status() != QQuickView::Ready)
            for (const auto& e : v.view->errors()) ADD_FAILURE() << e.toString().toStdString();
        v.view->show();
        v.settle();
        return v;
    }

    // Two stations near the own fix, one heard now and one 60 s ago, one
    // long ago, and a track of the first.
    void script() {
        service->updatePeer("BG1OLD-1", 39.93, 116.36);
        clock->advance(400s);
        service->updatePeer("BG2AB-5", 39.905, 116.43, -87, 9.5);
        clock->advance(60s);
        for (int i = 0; i < 5; ++i) {
            service->updatePeer("BA1XYZ-9", 39.89 + i * 0.002, 116.38 + i * 0.003, -72, 12.0);
            clock->advance(6s);
        }
        ownFix(39.9, 116.4);
    }
};

TEST_F(MapScreenTest, TilesLoadOnceAndComeFromTheDiskCacheOnTheNextStart) {
    script();
    {
        auto h = host(true);
        auto v = show(*h, {390, 844});
        QTRY_VERIFY_WITH_TIMEOUT(h->tiles()->networkLoads() >= 4 && tiles.served == h->tiles()->networkLoads(), 5000);
        v.settle(20);
        EXPECT_GT(h->tiles()->diskBytes(), 0);
        EXPECT_TRUE(v.shot(QStringLiteral("map-tiles-390x844")));
    }
    const int servedBefore = tiles.served;
    auto h = host(true);
    auto v = show(*h, {390, 844});
    v.settle(20);
    EXPECT_EQ(h->tiles()->networkLoads(), 0);
    EXPECT_EQ(tiles.served, servedBefore);
}

TEST_F(MapScreenTest, PinsByAgeTheTagStripSelectsAndCentresAndTheSheetsOpen) {
    script();
    auto h = host(true);
    auto v = show(*h, {390, 844});
    MapTabModel* t = h->lastTab();
    ASSERT_TRUE(t);
    // Pins: the own one first, then the stations by their age.
    const QVariantList pins = t->annotations();
    ASSERT_EQ(pins.size(), 3);  // the one heard long ago is outside the 5-minute filter
    EXPECT_EQ(pins[0].toMap()["callsign"].toString(), "BG7ME-7");
    QMap<QString, QString> statuses;
    for (const auto& p : pins) statuses[p.toMap()["callsign"].toString()] = p.toMap()["status"].toString();
    EXPECT_EQ(statuses, (QMap<QString, QString>{
                            {"BG7ME-7", "online"}, {"BA1XYZ-9", "online"}, {"BG2AB-5", "recent"}}));
    ASSERT_TRUE(v.quick("pin_BG2AB-5"));
    // 1000 minutes of tracks: the old station's pin is grey.
    LocationSettingsModel& settings = *h->locationSettings();
    settings.setFilterIndex(4);
    v.settle();
    ASSERT_EQ(t->annotations().size(), 4);
    for (const auto& p : t->annotations())
        if (p.toMap()["callsign"] == "BG1OLD-1") {
            EXPECT_EQ(p.toMap()["status"].toString(), "offline");
        }

    // The tag strip selects and centres.
    v.click(QStringLiteral("tag_BG2AB-5"));
    EXPECT_EQ(t->selectedCallsign(), "BG2AB-5");
    EXPECT_FALSE(t->showUserDetail());
    auto* mapItem = qobject_cast<MapItem*>(v.item(QStringLiteral("mapItem")));
    ASSERT_TRUE(mapItem);
    // The animated move ends and reports the region it shows: 0.01 degrees
    // across the phone's width.
    QTRY_VERIFY_WITH_TIMEOUT(!mapItem->busy(), 3000);
    // The map's own centre is in the base map's datum.
    EXPECT_NEAR(mapItem->centerLatitude(), wgs84FromGcj02({39.905, 116.43}).latitude, 1e-9);
    EXPECT_NEAR(t->region().center.latitude, 39.905, 1e-7);
    EXPECT_NEAR(t->region().center.longitude, 116.43, 1e-7);
    EXPECT_NEAR(t->region().longitudeDelta, 0.01, 1e-9);

    // One track on the map.
    t->toggleTrack("BA1XYZ-9");
    v.settle();
    EXPECT_EQ(mapItem->tracks().size(), 1);
    EXPECT_TRUE(v.shot(QStringLiteral("map-pins-track-390x844")));
    {
        // The pins are painted by one layer and tapped through items of
        // their own: the picture shows each pin inside its item's box (the
        // status dot at its left, the body at its right end, the pointer at
        // the bottom middle), so a tap lands where the pin is seen.
        QObject* layer = v.item(QStringLiteral("pinLayer"));
        ASSERT_TRUE(layer);
        const QImage picture = v.view->grabWindow();
        const double dpr = picture.devicePixelRatio();
        const auto near = [](QColor a, QColor b) {
            return std::abs(a.red() - b.red()) <= 8 && std::abs(a.green() - b.green()) <= 8 &&
                   std::abs(a.blue() - b.blue()) <= 8;
        };
        const auto at = [&](QPointF p) { return picture.pixelColor((p * dpr).toPoint()); };
        const QRectF box = v.sceneRect(QStringLiteral("pin_BG2AB-5"));  // selected, heard a while ago
        ASSERT_FALSE(box.isEmpty());
        ASSERT_TRUE(QRectF(0, 0, 390, 844).contains(box));
        const double bodyHeight = box.height() - 10;
        const QColor selected = layer->property("selectedColor").value<QColor>();
        const struct {
            const char* where;
            QPointF point;
            QColor expected;
        } cases[] = {
            {"dot", box.topLeft() + QPointF(12, bodyHeight / 2), layer->property("recentColor").value<QColor>()},
            {"body", box.topLeft() + QPointF(box.width() - 5, bodyHeight / 2), selected},
            {"pointer", box.topLeft() + QPointF(box.width() / 2, bodyHeight + 2), selected},
        };
        for (const auto& c : cases)
            EXPECT_TRUE(near(at(c.point), c.expected))
                << c.where << ": " << at(c.point).name().toStdString() << " instead of "
                << c.expected.name().toStdString();
        // Below the pointer's tip the map shows through.
        EXPECT_FALSE(near(at(box.topLeft() + QPointF(box.width() / 2, box.height() + 3)), selected));
    }

    // A tap on a pin opens the detail sheet.
    v.click(QStringLiteral("tag_BA1XYZ-9"));
    QTRY_VERIFY_WITH_TIMEOUT(!mapItem->busy(), 3000);
    v.click(QStringLiteral("pin_BA1XYZ-9"));
    EXPECT_TRUE(t->showUserDetail());
    EXPECT_EQ(t->selectedCallsign(), "BA1XYZ-9");
    EXPECT_TRUE(v.shot(QStringLiteral("map-detail-390x844")));
    // Escape closes the sheet on top, as on any desktop.
    QTest::keyClick(v.view.get(), Qt::Key_Escape);
    v.settle();
    EXPECT_FALSE(t->showUserDetail());
    v.click(QStringLiteral("pin_BA1XYZ-9"));
    ASSERT_TRUE(t->showUserDetail());
    v.click(QStringLiteral("navigateButton"));
    ASSERT_EQ(opened.size(), 1u);
    EXPECT_TRUE(opened[0].toString().endsWith("&dirflg=d"));
    EXPECT_FALSE(t->showUserDetail());

    v.click(QStringLiteral("settingsButton"));
    EXPECT_TRUE(t->showSettings());
    EXPECT_TRUE(v.shot(QStringLiteral("map-settings-390x844")));
    QTest::keyClick(v.view.get(), Qt::Key_Escape);
    v.settle();
    EXPECT_FALSE(t->showSettings());
}

TEST_F(MapScreenTest, ANewTabStartsFromItsInitialState) {
    script();
    auto h = host(false);
    {
        auto v = show(*h, {390, 844});
        MapTabModel* t = h->lastTab();
        t->setSearchText("BG2");
        t->setMapType(MapTabModel::Hybrid);
        t->toggleTrack("BA1XYZ-9");
        t->focusOn("BA1XYZ-9");
        v.settle();
        ASSERT_EQ(t->tags().size(), 2);  // the own tag stays
    }
    auto v = show(*h, {390, 844});
    MapTabModel* t = h->lastTab();
    EXPECT_EQ(t->searchText(), "");
    EXPECT_EQ(t->mapType(), MapTabModel::Standard);
    EXPECT_TRUE(t->showingTracks().empty());
    EXPECT_EQ(t->selectedCallsign(), "");
    auto* mapItem = qobject_cast<MapItem*>(v.item(QStringLiteral("mapItem")));
    ASSERT_TRUE(mapItem);
    // The map shows the initial 0.1-degree span on the own fix, and says so.
    EXPECT_NEAR(t->region().longitudeDelta, 0.1, 1e-9);
    EXPECT_GT(t->region().latitudeDelta, 0.1);
    EXPECT_NEAR(t->region().center.latitude, service->myLocation()->latitude, 1e-7);
    EXPECT_EQ(t->tags().size(), 3);
}

// A call sign holding an override shows it on its tag where it is (it
// read "-7" before), at both sizes.
TEST_F(MapScreenTest, ATagShowsWhatACallSignHoldsWhereItIs) {
    const std::string odd = "BG\u202E7-5";
    service->updatePeer(odd, 39.905, 116.43);
    service->updatePeer("第二组\u200B-1", 39.91, 116.41);
    ownFix(39.9, 116.4);
    for (const QSize size : {QSize(390, 844), QSize(1280, 800)}) {
        auto h = host(false);
        auto v = show(*h, size);
        QObject* label = findNamed(v.item(QStringLiteral("tag_") + QString::fromStdString(odd)), QStringLiteral("tagLabel"));
        ASSERT_NE(label, nullptr);
        EXPECT_EQ(label->property("text").toString(), QStringLiteral("BG❰U+202E❱7-5"));
        EXPECT_TRUE(v.shot(QStringLiteral("map-odd-names-%1x%2").arg(size.width()).arg(size.height())));
    }
}

TEST_F(MapScreenTest, ScreenshotsWithAndWithoutTilesAtBothSizes) {
    script();
    for (const bool withTiles : {false, true}) {
        for (const QSize size : {QSize(390, 844), QSize(1280, 800)}) {
            auto h = host(withTiles);
            auto v = show(*h, size);
            MapTabModel* t = h->lastTab();
            t->toggleTrack("BA1XYZ-9");
            t->focusOn("BG2AB-5");
            QTest::qWait(450);
            qobject_cast<MapItem*>(v.item(QStringLiteral("mapItem")))->showRegion(39.9, 116.4, 0.03, 0.03, false);
            v.settle(20);
            const QString name = QStringLiteral("map-%1-%2x%3")
                                     .arg(withTiles ? "tiles" : "plain")
                                     .arg(size.width())
                                     .arg(size.height());
            EXPECT_TRUE(v.shot(name));
            t->annotationTapped("BA1XYZ-9");
            EXPECT_TRUE(v.shot(name + "-detail"));
            browserOpens = false;
            t->navigateTo("BA1XYZ-9");
            EXPECT_TRUE(v.shot(name + "-detail-no-browser"));
            browserOpens = true;
            t->setShowUserDetail(false);
            t->setShowSettings(true);
            EXPECT_TRUE(v.shot(name + "-settings"));
            t->setShowSettings(false);
            v.settle();
        }
    }
}

// The sheet's buttons own their taps: the one that closes the sheet does
// not reach the tag lying under it once the sheet is gone. A failure is said
// in the sheet while it is open, its address to be copied.
TEST_F(MapScreenTest, TheDirectionsTapStaysInTheSheetAndAFailureIsSaidThere) {
    script();
    auto h = host(false);
    auto v = show(*h, {390, 844});
    MapTabModel* t = h->lastTab();
    auto* mapItem = qobject_cast<MapItem*>(v.item(QStringLiteral("mapItem")));
    ASSERT_TRUE(mapItem);
    t->annotationTapped("BG2AB-5");
    v.settle();
    ASSERT_TRUE(t->showUserDetail());
    const QRectF button = v.sceneRect(QStringLiteral("navigateButton"));
    const QRectF tag = v.sceneRect(QStringLiteral("tag_BA1XYZ-9"));
    ASSERT_TRUE(button.intersects(tag)) << "the button must lie over a tag for this test";
    const QPointF at = button.intersected(tag).center();

    // No browser: the sheet says so and stays.
    browserOpens = false;
    v.clickAt(at);
    EXPECT_EQ(opened.size(), 1u);
    EXPECT_TRUE(t->showUserDetail());
    EXPECT_TRUE(v.visible(QStringLiteral("sheetNotice")));
    // It stays while the sheet does, long past the tab's notices, and its
    // address can be copied.
    clock->advance(MapTabModel::kNoticeTime * 3);
    v.settle();
    EXPECT_TRUE(v.visible(QStringLiteral("sheetNotice")));
    QGuiApplication::clipboard()->setText(QStringLiteral("before"));
    v.click(QStringLiteral("copyAddressButton"));
    EXPECT_EQ(QGuiApplication::clipboard()->text().toStdString(), opened[0].toString().toStdString());
    EXPECT_TRUE(t->showUserDetail());
    EXPECT_TRUE(v.shot(QStringLiteral("map-detail-no-browser-390x844")));
    // Gone with that showing of the sheet.
    QTest::keyClick(v.view.get(), Qt::Key_Escape);
    v.settle();
    ASSERT_FALSE(t->showUserDetail());
    t->annotationTapped("BG2AB-5");
    v.settle();
    ASSERT_TRUE(t->showUserDetail());
    EXPECT_FALSE(v.visible(QStringLiteral("sheetNotice")));

    browserOpens = true;
    const int requests = t->regionRequest();
    v.clickAt(at);
    EXPECT_EQ(opened.size(), 2u);
    EXPECT_FALSE(t->showUserDetail());
    v.settle(12);
    EXPECT_EQ(t->selectedCallsign(), "BG2AB-5");
    EXPECT_EQ(t->regionRequest(), requests);
    EXPECT_FALSE(mapItem->busy());
}

// Satellite from its own address; hybrid without one says so and keeps the
// standard layer.
TEST_F(MapScreenTest, MapTypesDrawTheirLayerOrSayThatItIsNotSet) {
    test::LoopbackTileServer satellite;
    script();
    for (const QSize size : {QSize(390, 844), QSize(1280, 800)}) {
        auto h = host(true, satellite.urlTemplate());
        auto v = show(*h, size);
        auto* mapItem = qobject_cast<MapItem*>(v.item(QStringLiteral("mapItem")));
        ASSERT_TRUE(mapItem);
        EXPECT_EQ(mapItem->tiles(), h->tiles());
        EXPECT_FALSE(v.visible(QStringLiteral("layerNotice")));

        const int before = satellite.served;
        v.click(QStringLiteral("mapType1"));
        EXPECT_EQ(h->lastTab()->mapType(), MapTabModel::Satellite);
        EXPECT_EQ(mapItem->tiles(), h->tilesFor(MapTabModel::Satellite));
        EXPECT_NE(mapItem->tiles(), h->tiles());
        EXPECT_TRUE(QTest::qWaitFor([&] { return satellite.served > before; }, 5000));
        EXPECT_FALSE(v.visible(QStringLiteral("layerNotice")));
        const QString suffix = QStringLiteral("%1x%2").arg(size.width()).arg(size.height());
        EXPECT_TRUE(v.shot(QStringLiteral("map-satellite-") + suffix));

        v.click(QStringLiteral("mapType2"));
        EXPECT_EQ(h->lastTab()->mapType(), MapTabModel::Hybrid);
        EXPECT_EQ(mapItem->tiles(), h->tiles());
        ASSERT_TRUE(v.visible(QStringLiteral("layerNotice")));
        EXPECT_NE(h->layerNotice(MapTabModel::Hybrid).indexOf("map_hybrid_tile_url"), -1);
        EXPECT_TRUE(v.shot(QStringLiteral("map-hybrid-unset-") + suffix));
    }
}

// The bar covers, at the map's real scale, the distance its text names.
TEST_F(MapScreenTest, TheScaleBarCoversTheDistanceItNames) {
    struct Case {
        double latitude, span;
        QSize size;
    } cases[] = {{39.9, 0.1, {390, 844}}, {39.9, 0.01, {390, 844}}, {39.9, 1, {1280, 800}}, {60.2, 0.05, {1280, 800}},
                 {-33.9, 0.3, {390, 844}}};
    auto h = host(false);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.latitude);
        SCOPED_TRACE(c.span);
        auto v = show(*h, c.size);
        auto* mapItem = qobject_cast<MapItem*>(v.item(QStringLiteral("mapItem")));
        ASSERT_TRUE(mapItem);
        mapItem->showRegion(c.latitude, 151.2, c.span, c.span, false);
        v.settle();
        // Metres per pixel measured on the map: two points 0.01 degrees
        // apart on the centre's parallel.
        const double lat = mapItem->centerLatitude(), lon = mapItem->centerLongitude();
        const QPointF a = mapItem->pointFor(lat, lon), b = mapItem->pointFor(lat, lon + 0.01);
        const double metresPerPixel =
            0.01 * M_PI / 180 * 6378137.0 * std::cos(lat * M_PI / 180) / QLineF(a, b).length();
        const QString text = v.item(QStringLiteral("scaleText"))->property("text").toString();
        const double named = text.endsWith("km") ? text.chopped(2).toDouble() * 1000 : text.chopped(1).toDouble();
        const double bar = v.quick(QStringLiteral("scaleBar"))->width();
        EXPECT_NEAR(bar * metresPerPixel, named, named * 0.01) << text.toStdString() << " over " << bar << " px";
    }
}

// The credit of the tiles shows once a tile is drawn, not before.
TEST_F(MapScreenTest, TheMapCreditWaitsForATile) {
    script();
    tiles.mode = test::LoopbackTileServer::Mode::hugePixels;
    auto h = host(true);
    auto v = show(*h, {390, 844});
    EXPECT_TRUE(QTest::qWaitFor([&] { return h->tiles()->failures() > 0; }, 5000));
    v.settle();
    EXPECT_FALSE(v.visible(QStringLiteral("attribution")));
    tiles.mode = test::LoopbackTileServer::Mode::good;
    // Nobody moves the map: it asks again by itself once it may.
    clock->advance(h->tiles()->limits().retryAfter + 1ms);
    EXPECT_TRUE(QTest::qWaitFor([&] { return v.visible(QStringLiteral("attribution")); }, 5000));
}

// Without a position source the locate button says so on the map.
TEST_F(MapScreenTest, TheLocateButtonSaysWhyItCannotLocate) {
    source->authorize(location::LocationAuthorization::restricted);
    auto h = host(false);
    for (const QSize size : {QSize(390, 844), QSize(1280, 800)}) {
        auto v = show(*h, size);
        EXPECT_FALSE(v.visible(QStringLiteral("notice")));
        v.click(QStringLiteral("locateButton"));
        ASSERT_TRUE(v.visible(QStringLiteral("notice")));
        EXPECT_NE(h->lastTab()->notice().indexOf("没有可用的定位来源"), -1);
        EXPECT_TRUE(v.shot(QStringLiteral("map-locate-unavailable-%1x%2").arg(size.width()).arg(size.height())));
    }
}

}  // namespace
