// The system position source over a replayed NMEA log: fixes arrive in
// degrees, a working source counts as allowed while in use, none (or one
// whose service is missing) as restricted.
#include <gtest/gtest.h>

#include <QBuffer>
#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QFile>
#include <QNmeaPositionInfoSource>
#include <QTemporaryDir>

#include <cstdio>

#include "Veltrano/App/Adapters/SystemPositionSource.h"
#include "support/qt/OwnProcess.h"
#include "support/qt/SecretServiceSession.h"

using namespace ptt;
using location::LocationAuthorization;

namespace {

// A sentence with its checksum.
QByteArray nmea(const char* body) {
    unsigned char sum = 0;
    for (const char* p = body; *p; ++p) sum ^= static_cast<unsigned char>(*p);
    char tail[8];
    std::snprintf(tail, sizeof tail, "*%02X\r\n", sum);
    return QByteArray("$") + body + tail;
}

bool pumpUntil(const std::function<bool()>& done) {
    QDeadlineTimer deadline(10000);
    while (!done()) {
        if (deadline.hasExpired()) return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    }
    return true;
}

TEST(SystemPositionSource, ReplayedFixesArriveInDegrees) {
    QBuffer log;
    log.setData(nmea("GPRMC,120000.00,A,3113.8250,N,12128.4221,E,0.0,0.0,141226,,,A") +
                nmea("GPRMC,120001.00,A,3954.5220,N,11623.8500,E,0.0,0.0,141226,,,A"));
    log.open(QIODevice::ReadOnly);
    auto* replay = new QNmeaPositionInfoSource(QNmeaPositionInfoSource::SimulationMode);
    replay->setDevice(&log);
    replay->setUserEquivalentRangeError(5.0);
    SystemPositionSource source(replay, nullptr);

    std::vector<location::Coordinate> fixes;
    int authorisationChanges = 0;
    source.setEvents({.positionsUpdated = [&](const auto& list) { fixes.insert(fixes.end(), list.begin(), list.end()); },
                      .authorizationChanged = [&] { ++authorisationChanges; },
                      .failed = [] {}});
    EXPECT_EQ(source.authorizationStatus(), LocationAuthorization::notDetermined);
    source.startUpdating();
    ASSERT_TRUE(pumpUntil([&] { return fixes.size() >= 2; }));
    EXPECT_EQ(source.authorizationStatus(), LocationAuthorization::authorizedWhenInUse);
    EXPECT_EQ(authorisationChanges, 1);
    EXPECT_NEAR(fixes[0].latitude, 31.230416, 1e-6);
    EXPECT_NEAR(fixes[0].longitude, 121.473701, 1e-6);
    EXPECT_NEAR(fixes[1].latitude, 39.9087, 1e-6);
    EXPECT_NEAR(fixes[1].longitude, 116.3975, 1e-6);
    source.stopUpdating();
}

TEST(SystemPositionSource, WithoutASourceLocationIsRestricted) {
    SystemPositionSource source(static_cast<QGeoPositionInfoSource*>(nullptr), nullptr);
    EXPECT_EQ(source.authorizationStatus(), LocationAuthorization::restricted);
    source.startUpdating();
    source.stopUpdating();
}

// A source whose positioning service is missing or gone is no source: the
// map's locate button then says there is none.
class FailingSource final : public QGeoPositionInfoSource {
public:
    FailingSource() : QGeoPositionInfoSource(nullptr) {}
    void fail(Error e) {
        error_ = e;
        emit errorOccurred(e);
    }
    QGeoPositionInfo lastKnownPosition(bool) const override { return {}; }
    PositioningMethods supportedPositioningMethods() const override { return AllPositioningMethods; }
    int minimumUpdateInterval() const override { return 1000; }
    Error error() const override { return error_; }
    void startUpdates() override {}
    void stopUpdates() override {}
    void requestUpdate(int) override {}

private:
    Error error_ = NoError;
};

TEST(SystemPositionSource, ErrorsOfTheSourceSetTheAuthorisation) {
    struct Case {
        QGeoPositionInfoSource::Error error;
        LocationAuthorization status;
    } cases[] = {{QGeoPositionInfoSource::AccessError, LocationAuthorization::denied},
                 {QGeoPositionInfoSource::UnknownSourceError, LocationAuthorization::restricted},
                 {QGeoPositionInfoSource::ClosedError, LocationAuthorization::restricted},
                 {QGeoPositionInfoSource::UpdateTimeoutError, LocationAuthorization::authorizedWhenInUse}};
    for (const auto& c : cases) {
        auto* failing = new FailingSource;
        SystemPositionSource source(failing, nullptr);
        ASSERT_TRUE(pumpUntil([&] { return source.authorizationStatus() == LocationAuthorization::authorizedWhenInUse; }));
        failing->fail(c.error);
        EXPECT_EQ(source.authorizationStatus(), c.status) << c.error;
    }
}

}  // namespace

namespace {

// The system's source where no positioning service runs (as on this test's
// machine): with no last fix kept, or an empty file an earlier version left
// for it, no position comes at all, least of all 0°N 0°E.
TEST(SystemPositionSource, WithoutAKeptFixTheSystemSourceGivesNoPosition) {
    for (const bool emptyFileLeft : {false, true}) {
        SCOPED_TRACE(emptyFileLeft ? "an empty file left" : "no file");
        QTemporaryDir dir;
        ASSERT_TRUE(dir.isValid());
        const QByteArray before = qgetenv("XDG_DATA_HOME");
        qputenv("XDG_DATA_HOME", QFile::encodeName(dir.path()));
        if (emptyFileLeft) {
            QFile left(dir.filePath(QStringLiteral("qtposition-geoclue2")));
            ASSERT_TRUE(left.open(QIODevice::WriteOnly));
        }
        std::vector<location::Coordinate> fixes;
        {
            SystemPositionSource source;
            source.setEvents({.positionsUpdated = [&](const auto& list) { fixes.insert(fixes.end(), list.begin(), list.end()); },
                              .authorizationChanged = [] {},
                              .failed = [] {}});
            source.startUpdating();
            QDeadlineTimer settle(500);
            while (!settle.hasExpired()) QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
            source.stopUpdating();
        }
        qputenv("XDG_DATA_HOME", before);
        for (const auto& f : fixes) ADD_FAILURE() << "a position came: " << f.latitude << ", " << f.longitude;
    }
}

// Qt's GeoClue plugin is a source even where no GeoClue service exists, and
// then never answers: without the service on the system bus (no system bus
// at all, or one where GeoClue is neither running nor to be started) the
// source counts as none, and the map's locate button says there is none
// instead of "not yet". Each case sets the system bus before its process
// first uses it: the first one Qt opens stays the process's.
TEST(SystemPositionSource, WithoutTheGeoClueServiceThereIsNoSource) {
    PTT_TEST_IN_A_PROCESS_OF_ITS_OWN();
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    qputenv("DBUS_SYSTEM_BUS_ADDRESS", ptt::test::SecretServiceSession::deadBusAddress(dir).toUtf8());
    SystemPositionSource source;
    QDeadlineTimer settle(300);
    while (!settle.hasExpired()) QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    EXPECT_EQ(source.authorizationStatus(), LocationAuthorization::restricted);
}

TEST(SystemPositionSource, ABusWithoutGeoClueIsNoSourceEither) {
    PTT_TEST_IN_A_PROCESS_OF_ITS_OWN();
    ptt::test::SecretServiceSession bus;  // a bus on which nobody offers GeoClue
    if (!bus.isRunning()) GTEST_SKIP() << "no private bus: " << bus.failure().toStdString();
    qputenv("DBUS_SYSTEM_BUS_ADDRESS", bus.busAddress().toUtf8());
    SystemPositionSource source;
    int changes = 0;
    source.setEvents({.positionsUpdated = [](const auto&) {}, .authorizationChanged = [&] { ++changes; }, .failed = [] {}});
    ASSERT_TRUE(pumpUntil([&] { return source.authorizationStatus() == LocationAuthorization::restricted; }));
    EXPECT_GE(changes, 1) << "the location service is told";
}

}  // namespace
