// The desktop's launcher for the map's directions, with scripted launchers
// in the place of xdg-open: one that exits with an error (xdg-open finds no
// browser), one that cannot start, one that works, and one that stays (a
// browser run in its place). The map's detail sheet stays open and says why
// when the launch failed, and closes when it worked.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QFile>
#include <QTemporaryDir>

#include "Veltrano/App/Adapters/DesktopUrlLauncher.h"
#include "Veltrano/Location/LocationService.h"
#include "Veltrano/Settings/UserDefaults.h"
#include "Veltrano/support/ManualClock.h"
#include "Location/ScriptedPositionSource.h"

using namespace ptt;
using namespace std::chrono_literals;

namespace {

bool pumpUntil(const std::function<bool()>& done) {
    QDeadlineTimer deadline(20000);
    while (!done()) {
        if (deadline.hasExpired()) return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    }
    return true;
}

class Launcher : public ::testing::Test {
protected:
    QTemporaryDir dir;
    std::shared_ptr<test::ManualClock> clock = std::make_shared<test::ManualClock>();

    // A shell script standing in for xdg-open: it notes the address it got
    // in "opened.txt", then runs `body`.
    QString script(const char* body) {
        const QString path = dir.filePath(QStringLiteral("launcher.sh"));
        QFile file(path);
        EXPECT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(QByteArray("#!/bin/sh\nprintf '%s' \"$1\" > \"") + QFile::encodeName(dir.filePath("opened.txt")) +
                   "\"\n" + body + "\n");
        file.close();
        file.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        return path;
    }
    QString handedOver() {
        QFile file(dir.filePath(QStringLiteral("opened.txt")));
        return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
    }
    std::optional<map::LaunchOutcome> launch(const DesktopUrlLauncher& launcher, const QUrl& url) {
        std::optional<map::LaunchOutcome> outcome;
        auto run = [&]() -> QCoro::Task<void> { outcome = co_await launcher.open(url); };
        QCoro::Task<void> task = run();
        if (!pumpUntil([&] { return outcome.has_value(); })) ADD_FAILURE() << "the launch never answered";
        return outcome;
    }
};

const QUrl kDirections(QStringLiteral("https://maps.example.org/?daddr=39.9,116.4&dirflg=d"));

TEST_F(Launcher, TheLaunchersEndTellsWhetherTheAddressWasOpened) {
    struct Case {
        const char* name;
        const char* body;  // empty: no program at all
        bool opened;
        const char* reason;
    } cases[] = {
        {"exits 0", "exit 0", true, ""},
        {"no browser", "echo 'xdg-open: no method available' >&2; exit 3", false, "退出码 3"},
        {"killed", "kill -9 $$", false, "意外退出"},
        {"no launcher", nullptr, false, "找不到打开网址的程序"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QFile::remove(dir.filePath(QStringLiteral("opened.txt")));
        const QString program = c.body ? script(c.body) : dir.filePath(QStringLiteral("no-such-launcher"));
        const auto outcome = launch(DesktopUrlLauncher(clock, program), kDirections);
        ASSERT_TRUE(outcome.has_value());
        EXPECT_EQ(outcome->opened, c.opened);
        EXPECT_TRUE(outcome->reason.contains(QString::fromUtf8(c.reason))) << outcome->reason.toStdString();
        if (c.body) {
            EXPECT_EQ(handedOver(), kDirections.toString(QUrl::FullyEncoded));
        }
    }
}

// A launcher that runs on (a browser in its place) has taken the address
// once the patience is over on the app's clock.
TEST_F(Launcher, ALauncherThatStaysHasOpenedItAfterThePatience) {
    const DesktopUrlLauncher launcher(clock, script("sleep 30"), {}, 2000ms);
    std::optional<map::LaunchOutcome> outcome;
    auto run = [&]() -> QCoro::Task<void> { outcome = co_await launcher.open(kDirections); };
    QCoro::Task<void> task = run();
    ASSERT_TRUE(pumpUntil([&] { return !handedOver().isEmpty(); }));
    EXPECT_FALSE(outcome.has_value());
    clock->advance(1999ms);
    QCoreApplication::processEvents();
    EXPECT_FALSE(outcome.has_value());
    clock->advance(1ms);
    ASSERT_TRUE(pumpUntil([&] { return outcome.has_value(); }));
    EXPECT_TRUE(outcome->opened);
}

// The map's "导航到此位置" over a launcher that starts and fails, as
// xdg-open does on a desktop without a browser: the sheet stays and says
// why; over one that works it closes.
TEST_F(Launcher, TheDetailSheetSaysWhyTheDirectionsDidNotOpen) {
    UserDefaults defaults(dir.filePath(QStringLiteral("settings.ini")));
    auto positions = std::make_shared<test::ScriptedPositionSource>();
    location::LocationService service(clock, positions, defaults);
    service.updatePeer("A-1", 39.9, 116.4);
    for (const bool works : {false, true}) {
        SCOPED_TRACE(works ? "a browser" : "no browser");
        map::MapTabModel tab(service, defaults, clock, std::string("BG7ME-7"),
                             DesktopUrlLauncher(clock, script(works ? "exit 0" : "exit 3")).opener());
        tab.annotationTapped(QStringLiteral("A-1"));
        ASSERT_TRUE(tab.showUserDetail());
        tab.navigateTo(QStringLiteral("A-1"));
        ASSERT_TRUE(pumpUntil([&] { return !tab.showUserDetail() || !tab.directionsNotice().isEmpty(); }));
        EXPECT_EQ(tab.showUserDetail(), !works);
        if (!works) {
            const QString notice = tab.directionsNotice();
            EXPECT_TRUE(notice.startsWith(QStringLiteral("无法打开浏览器来显示路线"))) << notice.toStdString();
            EXPECT_TRUE(notice.contains(QStringLiteral("退出码 3"))) << notice.toStdString();
        }
    }
}

}  // namespace
