// The talk button component rendered offscreen: a synthesised press and
// release reach the controller's requests, presses outside the ring do not,
// and the talking, receiving and idle looks are painted (saved as PNG for
// looking at, in $VELTRANO_VOICE_RENDER_DIR or a temporary folder).

#include <gtest/gtest.h>

#include <QDir>
#include <QGuiApplication>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickWindow>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include <memory>

#include "Veltrano/Voice/TalkButton.h"
#include "Veltrano/Voice/VoiceQml.h"
#include "support/qt/QmlWarnings.h"

using namespace ptt::voice;

namespace {

class QuickTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        if (!QGuiApplication::instance()) {
            qputenv("QT_QPA_PLATFORM", "offscreen");
            QQuickWindow::setGraphicsApi(QSGRendererInterface::Software);
            static int argc = 1;
            static char name[] = "voiceui_tests";
            static char* argv[] = {name, nullptr};
            new QGuiApplication(argc, argv);
        }
        registerVoiceQmlTypes();
        ptt::test::failOnQmlWarnings();
    }

    void SetUp() override {
        window_ = std::make_unique<QQuickWindow>();
        window_->resize(390, 200);
        window_->setColor(Qt::white);
        QQmlComponent component(&engine_, voiceModuleUrl("CompactPTTButton.qml"));
        ASSERT_TRUE(component.isReady()) << component.errorString().toStdString();
        button_ = qobject_cast<QQuickItem*>(component.create());
        ASSERT_NE(button_, nullptr);
        button_->setParentItem(window_->contentItem());
        button_->setSize(QSizeF(76, 76));
        button_->setPosition(QPointF(157, 62));
        window_->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(window_.get()));
    }
    void TearDown() override {
        delete button_;
        window_.reset();
    }

    TalkButton* controller() const { return button_->property("controller").value<TalkButton*>(); }
    QPoint centre() const { return QPoint(157 + 38, 62 + 38); }

    QQmlEngine engine_;
    std::unique_ptr<QQuickWindow> window_;
    QQuickItem* button_ = nullptr;
};

QString renderDir(QTemporaryDir& temp) {
    QString dir = qEnvironmentVariable("VELTRANO_VOICE_RENDER_DIR");
    if (dir.isEmpty()) dir = temp.path();
    QDir().mkpath(dir);
    return dir;
}

}  // namespace

TEST_F(QuickTest, SynthesisedPressesReachTheController) {
    TalkButton* ctl = controller();
    ASSERT_NE(ctl, nullptr);
    QSignalSpy starts(ctl, &TalkButton::talkStartRequested);
    QSignalSpy stops(ctl, &TalkButton::talkStopRequested);
    button_->setProperty("connected", true);

    // A hold: press, the view model reports talking, release after 0.6 s.
    QTest::mousePress(window_.get(), Qt::LeftButton, {}, centre());
    EXPECT_EQ(starts.count(), 1);
    button_->setProperty("talking", true);
    QTest::qWait(600);
    QTest::mouseRelease(window_.get(), Qt::LeftButton, {}, centre());
    EXPECT_EQ(stops.count(), 1);

    // A corner of the square, outside the ring, starts nothing.
    button_->setProperty("talking", false);
    QTest::mouseClick(window_.get(), Qt::LeftButton, {}, QPoint(157 + 2, 62 + 2));
    EXPECT_EQ(starts.count(), 1);
}

TEST_F(QuickTest, RendersIdleTalkingAndReceiving) {
    QTemporaryDir temp;
    const QString dir = renderDir(temp);
    struct Look {
        const char* name;
        bool talking, speaker, opus;
        QColor ring;
    };
    const Look looks[] = {{"idle", false, false, false, QColor(0, 122, 255)},
                          {"talking", true, false, false, QColor(255, 59, 48)},
                          {"receiving-opus", false, true, true, QColor(175, 82, 222)},
                          {"receiving-g711", false, true, false, QColor(52, 199, 89)}};
    for (const Look& l : looks) {
        SCOPED_TRACE(l.name);
        button_->setProperty("talking", l.talking);
        button_->setProperty("hasSpeaker", l.speaker);
        button_->setProperty("opusReceive", l.opus);
        button_->setProperty("level", 0.5);
        QTest::qWait(250);  // past the scale animation
        const QImage image = window_->grabWindow();
        ASSERT_FALSE(image.isNull());
        EXPECT_TRUE(image.save(QDir(dir).filePath(QStringLiteral("talk-button-%1.png").arg(l.name))));
        // The ring's colour dominates the pixel on the ring at the top (the
        // talking button is scaled by 1.08 about its centre).
        const double radius = l.talking ? 37 * 1.08 : 37;
        const QColor px = image.pixelColor(centre().x(), centre().y() - static_cast<int>(radius));
        const auto dominant = [](const QColor& c) {
            if (c.red() >= c.green() && c.red() >= c.blue()) return 0;
            return c.green() >= c.blue() ? 1 : 2;
        };
        EXPECT_EQ(dominant(px), dominant(l.ring)) << px.name().toStdString();
    }
}
