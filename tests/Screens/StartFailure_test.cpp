// What a start that cannot have its profile tells the user: the line on
// stderr and the window's texts for each outcome of the profile's lock, the
// command line that starts a second app (quoted so a shell reads it back,
// on a profile no app holds), and the window itself: its texts, the copy
// button, "关闭" ending it, on a phone-sized and a desktop-sized screen.
#include <gtest/gtest.h>

#include <QClipboard>
#include <QDir>
#include <QGuiApplication>
#include <QProcess>
#include <QQmlApplicationEngine>
#include <QQuickItem>
#include <QQuickWindow>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include "Veltrano/App/ProfileClaim.h"
#include "Veltrano/Screens/ScreenEngine.h"
#include "Veltrano/Screens/StartFailureNotice.h"
#include "Veltrano/System/ProfileLock.h"
#include "support/qt/QuickItems.h"

using ptt::ProfileLock;
using ptt::screens::StartFailureNotice;

namespace {

TEST(StartFailure, TheCommandLineReadsBackAsTheSameWords) {
    // Each list goes through a real sh below, so these are words that a shell would otherwise
    // split, expand or run: spaces, quotes, a command substitution, a glob, separators and a bare
    // tilde. The empty last word of the third list checks that an empty argument is quoted rather
    // than dropped.
    const QStringList cases[] = {
        {"/opt/veltrano/veltrano", "--platform-url", "http://127.0.0.1:8080/x"},
        {"/home/a b/veltrano", "--profile", "/home/a b/它的 文件夹"},
        {"veltrano", "--voice-host", "it's", ""},
        {"veltrano", "$(rm -rf ~)", "`x`", "a\"b", "*", "a;b|c&d", "~"},
    };
    for (const QStringList& words : cases) {
        SCOPED_TRACE(words.join(QLatin1Char('|')).toStdString());
        const QString line = ptt::shellCommand(words);
        // A POSIX shell gives the words back as they were.
        QProcess shell;
        // The command line is passed as arguments to printf, so its program is printed and not
        // started. The shell's printf repeats its format for each argument, which puts every word
        // on a line of its own and gives an empty line for an empty word. A case with a newline
        // inside a word could not be compared this way.
        shell.start(QStringLiteral("sh"), {QStringLiteral("-c"), QStringLiteral("printf '%s\\n' ") + line});
        ASSERT_TRUE(shell.waitForFinished(10000));
        QStringList back = QString::fromUtf8(shell.readAllStandardOutput()).split(QLatin1Char('\n'));
        // The output ends in a newline, so split() leaves one extra empty entry at the end. For
        // the third list it yields veltrano, --voice-host, it's and two empty strings; dropping
        // one leaves the four words given.
        back.removeLast();
        EXPECT_EQ(back, words) << line.toStdString();
    }
    // Plain words stay bare, so the line reads as one would type it.
    EXPECT_EQ(ptt::shellCommand({"/usr/bin/veltrano", "--profile", "/home/u/p-2"}),
              QStringLiteral("/usr/bin/veltrano --profile /home/u/p-2"));
}

TEST(StartFailure, TheSecondAppsLineKeepsTheOptionsButTheProfile) {
    // The option is given with its value as the next word, joined to it by an equals sign, and
    // twice over. In the third row both pairs go, four words in all, and an empty list remains.
    const struct {
        QStringList given;
        QStringList kept;
    } cases[] = {
        {{"--platform-url", "http://h", "--profile", "/p"}, {"--platform-url", "http://h"}},
        {{"--profile=/p", "--size", "390x844"}, {"--size", "390x844"}},
        {{"--profile", "/p", "--profile", "/q"}, {}},
        {{}, {}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(ptt::withoutProfileOption(c.given), c.kept) << c.given.join(QLatin1Char(' ')).toStdString();
    }
}

TEST(StartFailure, TheSuggestedProfileIsBesideTheOneInUseAndNoAppHoldsIt) {
    QTemporaryDir dir;
    const QString standardData = dir.filePath(QStringLiteral("data/Veltrano"));
    const QString given = dir.filePath(QStringLiteral("mine"));
    // Beside the standard profile's data folder, not inside it.
    EXPECT_EQ(ptt::freeProfileBeside({}, standardData), standardData + QStringLiteral("-2"));
    // The trailing slash must not count as part of the name: "mine/" has to give "mine-2" beside
    // the folder, not a "-2" inside it.
    EXPECT_EQ(ptt::freeProfileBeside(given + QStringLiteral("/"), standardData), given + QStringLiteral("-2"));
    // An earlier second profile no app holds is offered again (its history
    // is there); one an app holds is passed over.
    const ProfileLock second = ProfileLock::take(ptt::profileFoldersOf(standardData + QStringLiteral("-2")));
    // The lock object stays in scope to the end of the test, and the "-3" expected next depends on
    // "-2" being held, so a failed take has to stop the test here.
    ASSERT_EQ(second.state(), ProfileLock::State::held);
    EXPECT_EQ(ptt::freeProfileBeside({}, standardData), standardData + QStringLiteral("-3"));
    const ProfileLock given2 = ProfileLock::take(ptt::profileFoldersOf(given + QStringLiteral("-2")));
    EXPECT_EQ(ptt::freeProfileBeside(given, standardData), given + QStringLiteral("-3"));
    // Nothing made for the look.
    EXPECT_FALSE(QFileInfo::exists(standardData + QStringLiteral("-3")));
}

// The second app's line starts an app that reaches what the first does:
// the starter's own line where it named one (it passes more than the
// arguments), else the program's line after the server variables that are
// set; a shell reads back the profile, the arguments and the values.
TEST(StartFailure, TheSecondAppsLineCarriesWhatTheFirstWasGiven) {
    const QString program = QStringLiteral("/opt/veltrano/veltrano");
    // These arguments carry a --profile of their own. The expected lines below hold only the new
    // profile, placed last, so the old pair has to be taken out before the new one is added.
    const QStringList arguments{QStringLiteral("--platform-url"), QStringLiteral("http://127.0.0.1:8080"),
                                QStringLiteral("--profile"), QStringLiteral("/p")};
    const QString profile = QStringLiteral("/home/u/my p-2");
    // In the second row the expected assignments are in a fixed order, not the order of the
    // environment list, and the empty VELTRANO_PLATFORM_ORIGIN, the probe variable and HOME are
    // left out. In the third row VELTRANO_START_COMMAND is used as it stands: neither the program,
    // the arguments nor the bridge variable is repeated, and only the profile is appended.
    const struct {
        const char* name;
        QStringList environment;
        QString line;
    } cases[] = {
        {"started by hand, nothing set", {},
         QStringLiteral("/opt/veltrano/veltrano --platform-url http://127.0.0.1:8080 --profile '/home/u/my p-2'")},
        {"started by hand with the servers' variables",
         {QStringLiteral("VELTRANO_DMR_BRIDGE=127.0.0.1:41234"), QStringLiteral("VELTRANO_MAKER_SITE=http://a b"),
          QStringLiteral("VELTRANO_PLATFORM_ORIGIN="), QStringLiteral("VELTRANO_UI_PROBE=/tmp/probe"),
          QStringLiteral("HOME=/home/u")},
         QStringLiteral("VELTRANO_MAKER_SITE='http://a b' VELTRANO_DMR_BRIDGE=127.0.0.1:41234 "
                        "/opt/veltrano/veltrano --platform-url http://127.0.0.1:8080 --profile '/home/u/my p-2'")},
        {"started by scripts/run.sh --local",
         {QStringLiteral("VELTRANO_START_COMMAND=/src/scripts/run.sh --local --size 390x844"),
          QStringLiteral("VELTRANO_DMR_BRIDGE=127.0.0.1:41234")},
         QStringLiteral("/src/scripts/run.sh --local --size 390x844 --profile '/home/u/my p-2'")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        QProcessEnvironment environment;
        for (const QString& pair : c.environment) {
            // The name is what comes before the first equals sign and the value is all that
            // follows it, so a value may contain further ones. "VELTRANO_PLATFORM_ORIGIN=" becomes
            // a variable that is set but empty.
            environment.insert(pair.section(QLatin1Char('='), 0, 0), pair.section(QLatin1Char('='), 1));
        }
        const QString line = ptt::secondAppCommand(program, arguments, environment, profile);
        EXPECT_EQ(line, c.line);
    }
    // Pasted into a shell: the program gets the values and the profile.
    QProcessEnvironment environment;
    environment.insert(QStringLiteral("VELTRANO_DMR_BRIDGE"), QStringLiteral("127.0.0.1:41234"));
    environment.insert(QStringLiteral("VELTRANO_MAKER_SITE"), QStringLiteral("http://a'b $(x)"));
    // The program is itself an sh that prints what reaches it. With sh -c, the word after the
    // script becomes $0, so the last "sh" fills that place and the appended --profile and its path
    // arrive as $1 and $2.
    const QString line = ptt::secondAppCommand(
        QStringLiteral("sh"),
        {QStringLiteral("-c"),
         QStringLiteral("printf '%s\\n' \"$VELTRANO_DMR_BRIDGE\" \"$VELTRANO_MAKER_SITE\" \"$1\" \"$2\""),
         QStringLiteral("sh")},
        environment, profile);
    QProcess shell;
    // The outer shell gets the test's own environment, not the one built above, so the two values
    // can reach the inner sh through the assignments written in the line.
    shell.setProcessEnvironment(QProcessEnvironment::systemEnvironment());
    shell.start(QStringLiteral("sh"), {QStringLiteral("-c"), line});
    ASSERT_TRUE(shell.waitForFinished(10000));
    EXPECT_EQ(QString::fromUtf8(shell.readAllStandardOutput()),
              QStringLiteral("127.0.0.1:41234\nhttp://a'b $(x)\n--profile\n/home/u/my p-2\n"))
        << line.toStdString();
}

TEST(StartFailure, EachOutcomeOfTheLockSaysWhatToDo) {
    QTemporaryDir dir;
    const QStringList folders = ptt::profileFoldersOf(dir.path());
    const QString command = QStringLiteral("/usr/bin/veltrano --profile /home/u/p-2");
    {
        SCOPED_TRACE("held");
        const ProfileLock lock = ProfileLock::take(folders);
        ASSERT_EQ(lock.state(), ProfileLock::State::held);
        EXPECT_FALSE(ptt::profileRefusal(lock, command));
        EXPECT_EQ(ptt::unguardedWarning(lock), QString());
        SCOPED_TRACE("in use");
        // The first lock is still in scope, so this take on the same folders finds the profile in
        // use. The holder is this very process, which is why the texts below are compared with
        // getpid().
        const ProfileLock second = ProfileLock::take(folders);
        const auto refusal = ptt::profileRefusal(second, command);
        ASSERT_TRUE(refusal);
        // The refusal is printed to stderr as a single line; the longer explanation belongs to the
        // notice.
        EXPECT_FALSE(refusal->line.contains(QLatin1Char('\n')));
        EXPECT_TRUE(refusal->line.startsWith(QLatin1String("veltrano: this profile (") + folders[0] + QLatin1Char(')')))
            << refusal->line.toStdString();
        EXPECT_TRUE(refusal->line.contains(QStringLiteral("(process %1)").arg(::getpid())));
        EXPECT_TRUE(refusal->line.endsWith(QLatin1String("a profile of its own: ") + command));
        EXPECT_EQ(refusal->notice.heading, QStringLiteral("Veltrano 已经在运行"));
        EXPECT_TRUE(refusal->notice.body.contains(QStringLiteral("进程 %1").arg(::getpid())));
        EXPECT_TRUE(refusal->notice.body.contains(folders[0]));
        EXPECT_EQ(refusal->notice.command, command);
        // An app that is refused gets no warning about running unguarded as well: the refusal
        // already says it all.
        EXPECT_EQ(ptt::unguardedWarning(second), QString());
    }
    {
        SCOPED_TRACE("unusable");
        // This block relies on the one above having left a lock file in the second folder:
        // remove() returns false for a missing file. A folder of the same name then takes its
        // place, so the lock cannot be taken although no app holds the profile.
        ASSERT_TRUE(QFile::remove(folders[1] + QStringLiteral("/instance.lock")));
        ASSERT_TRUE(QDir().mkpath(folders[1] + QStringLiteral("/instance.lock")));
        const ProfileLock lock = ProfileLock::take(folders);
        const auto refusal = ptt::profileRefusal(lock, command);
        ASSERT_TRUE(refusal);
        EXPECT_EQ(refusal->line, QStringLiteral("veltrano: the profile's lock file %1/instance.lock is a folder, not a "
                                                "regular file: once no app runs on this profile, remove it (or move "
                                                "it away) and start again")
                                     .arg(folders[1]));
        EXPECT_EQ(refusal->notice.heading, QStringLiteral("Veltrano 无法启动"));
        EXPECT_TRUE(refusal->notice.body.contains(QStringLiteral("是一个文件夹，不是普通文件")));
        EXPECT_TRUE(refusal->notice.body.contains(QStringLiteral("删除（或移走）这个文件")));
        // The notice offers no command here even though one was passed in; the way out is to
        // remove the folder, not to start on another profile.
        EXPECT_EQ(refusal->notice.command, QString());
    }
}

// The window main() shows, as it shows it.
struct StartFailureWindow : ::testing::Test {
    // Outlives the engine: the window's bindings read it to the end.
    std::unique_ptr<StartFailureNotice> notice;
    QQmlApplicationEngine engine;
    // Belongs to the engine as its root object, so it is not deleted here. It stays null until
    // open() has loaded the view.
    QQuickWindow* window = nullptr;

    // The types, the import path and the initial properties all have to be in place before load(),
    // which creates the root object at once and gives it the notice. The wait for exposure at the
    // end lets the tests click and take pictures straight away.
    void open(StartFailureNotice::Texts texts) {
        notice = std::make_unique<StartFailureNotice>(std::move(texts));
        ptt::screens::registerScreenTypes();
        ptt::screens::addModuleImportPath(engine);
        engine.setInitialProperties({{QStringLiteral("notice"), QVariant::fromValue(notice.get())}});
        engine.load(QUrl(StartFailureNotice::viewUrl()));
        ASSERT_FALSE(engine.rootObjects().isEmpty());
        window = qobject_cast<QQuickWindow*>(engine.rootObjects().first());
        ASSERT_NE(window, nullptr);
        ASSERT_TRUE(QTest::qWaitForWindowExposed(window));
    }
    QQuickItem* item(const char* name) {
        return qobject_cast<QQuickItem*>(ptt::test::findNamed(window->contentItem(), QLatin1String(name)));
    }
    // Presses the middle of the item the way a user would, so an item covering it would take the
    // click. The position is mapped from the item to the scene, because mouseClick() expects
    // window coordinates: an unscaled 100 by 40 button at (20, 700) is clicked at (70, 720). The
    // short wait runs the event loop so that bindings have settled before the caller looks.
    void click(const char* name) {
        QQuickItem* target = item(name);
        ASSERT_NE(target, nullptr) << name;
        ASSERT_TRUE(target->isVisible()) << name;
        const QPointF centre = target->mapToScene(QPointF(target->width() / 2, target->height() / 2));
        QTest::mouseClick(window, Qt::LeftButton, {}, centre.toPoint());
        QTest::qWait(50);
    }
    // Every item of the card inside the window, nothing cut off.
    void expectInside(const char* name) {
        // Compares the item's whole rectangle in scene coordinates with the window's size.
        // Touching an edge is allowed: in a window 390 wide, a right edge at 390 passes and one at
        // 391 fails.
        QQuickItem* target = item(name);
        ASSERT_NE(target, nullptr) << name;
        const QRectF r = target->mapRectToScene(QRectF(0, 0, target->width(), target->height()));
        EXPECT_GE(r.left(), 0) << name;
        EXPECT_GE(r.top(), 0) << name;
        EXPECT_LE(r.right(), window->width()) << name;
        EXPECT_LE(r.bottom(), window->height()) << name;
    }
};

// Heading, body and command, in the order of the fields. The process number and paths are sample
// text, long enough to make the body and the command wrap or shrink on the narrow screen.
const StartFailureNotice::Texts kInUse{
    QStringLiteral("Veltrano 已经在运行"),
    QStringLiteral("另一个 Veltrano（进程 4242）正在使用这个配置文件夹（/home/user/.config/Veltrano）。两个应用共用一个"
                   "配置文件夹会互相改写设置和记录，所以这一个没有启动，什么也没有改动。\n要同时再开一个，请让它用自己的"
                   "配置文件夹，用下面这一行启动："),
    QStringLiteral("/usr/lib/veltrano/veltrano --platform-url https://ptt.example.org --profile "
                   "/home/user/.local/share/Veltrano-2")};

TEST_F(StartFailureWindow, ShowsTheNoticeAndCopiesTheCommandOnPhoneAndDesktop) {
    open(kInUse);
    // The same open window is resized for both sizes, so this also checks that the layout follows
    // a change of size; the wait gives it time to do so.
    for (const QSize size : {QSize(390, 844), QSize(1280, 800)}) {
        SCOPED_TRACE(size.width());
        window->resize(size);
        QTest::qWait(50);
        for (const char* name : {"startFailureHeading", "startFailureBody", "startFailureCommand", "startFailureCopy",
                                 "startFailureClose"}) {
            expectInside(name);
        }
        const QString file = QStringLiteral(SCREENSHOT_DIR "/start-failure-%1x%2.png").arg(size.width()).arg(size.height());
        EXPECT_TRUE(ptt::screens::saveWindowImage(*window, file));
    }
    EXPECT_EQ(item("startFailureCommand")->property("text").toString(), kInUse.command);
    // Has to be checked before the click, since the confirmation is visible afterwards.
    EXPECT_FALSE(item("startFailureCopied")->isVisible());
    click("startFailureCopy");
    EXPECT_EQ(QGuiApplication::clipboard()->text(), kInUse.command);
    EXPECT_TRUE(item("startFailureCopied")->isVisible());
    EXPECT_TRUE(item("startFailureCopied")->property("text").toString().contains(QStringLiteral("关闭这个窗口之前粘贴")));
    // The loop left the window at 1280 by 800; the picture with the confirmation is taken at phone
    // size.
    window->resize(390, 844);
    QTest::qWait(50);
    EXPECT_TRUE(ptt::screens::saveWindowImage(*window, QStringLiteral(SCREENSHOT_DIR "/start-failure-copied.png")));
}

TEST_F(StartFailureWindow, WithoutACommandThereIsNothingToCopy) {
    // The empty third text is the command, as in the refusal for an unusable lock. Its line and
    // copy button then disappear, while the close button must still be there and within the
    // window.
    open({QStringLiteral("Veltrano 无法启动"), QStringLiteral("配置文件夹的锁文件 /x/instance.lock 是一个文件夹，不是普通文件。"), {}});
    EXPECT_FALSE(item("startFailureCommand")->isVisible());
    EXPECT_FALSE(item("startFailureCopy")->isVisible());
    expectInside("startFailureClose");
}

// main() returns from it once the window is closed by its button.
TEST(StartFailure, CloseEndsTheWindow) {
    bool clicked = false;
    // showStartFailure() does not return until its window has ended, so the click has to be queued
    // before the call and runs from inside its event loop.
    QTimer::singleShot(0, [&] {
        // Found among the top-level windows once shown.
        QTimer* poll = new QTimer;
        // The pointer is captured by value because the local variable is gone when the timer
        // fires; "clicked" can be captured by reference since it outlives the call that runs the
        // loop.
        QObject::connect(poll, &QTimer::timeout, [&, poll] {
            for (QWindow* w : QGuiApplication::topLevelWindows()) {
                auto* quick = qobject_cast<QQuickWindow*>(w);
                // A window that is missing or not yet exposed is no failure; the next tick, 20 ms
                // later, looks again.
                if (!quick || quick->objectName() != QLatin1String("startFailure") || !quick->isExposed()) continue;
                auto* close = qobject_cast<QQuickItem*>(ptt::test::findNamed(quick->contentItem(), "startFailureClose"));
                if (!close) continue;
                const QPointF centre = close->mapToScene(QPointF(close->width() / 2, close->height() / 2));
                QTest::mouseClick(quick, Qt::LeftButton, {}, centre.toPoint());
                clicked = true;
                // Deleted later, not at once, because this code is running inside the timer's own
                // signal.
                poll->deleteLater();
                return;
            }
        });
        poll->start(20);
    });
    // A window that does not end within a minute fails the test rather than hanging it.
    QTimer guard;
    guard.setSingleShot(true);
    QObject::connect(&guard, &QTimer::timeout, [] { QCoreApplication::exit(7); });
    guard.start(60000);
    ptt::screens::showStartFailure(kInUse);
    EXPECT_TRUE(clicked);
    // A single-shot timer is inactive once it has fired, so an active one shows that the button
    // ended the window and not the exit after a minute.
    EXPECT_TRUE(guard.isActive());
}

}  // namespace
