// The radio panel's QML over its model, the real radio session and a view
// model on scripted services, offscreen: what the screen shows as the radio
// answers, clicks that reach the model, and pictures of the panel waiting,
// connected, transmitting, with the keypad, during a drag and with the
// deletion alert, at phone and desktop size.

#include <gtest/gtest.h>

#include "Radio/RadioTestSupport.h"
#include "RadioPanel/PanelWindow.h"
#include "Veltrano/Settings/StoredKeys.h"
#include "Veltrano/support/ViewModelFixture.h"

using namespace ptt;
using namespace ptt::radiopanel;
using namespace ptt::test;
using namespace std::chrono_literals;

namespace {

class RadioPanelQuick : public ViewModelFixture {
protected:
    static void SetUpTestSuite() { ensureGuiApplication(); }

    std::unique_ptr<RadioPanelSource> source;

    void SetUp() override {
        start();
        PTTViewModelTestAccess::setStation(*vm, QStringLiteral("BG5ME"), 7);
        source = std::make_unique<RadioPanelSource>(vm.get(), paths.settingsFile);
    }
    void TearDown() override { vm.reset(); }

    void fromRadio(const std::string& json) {
        voice->raiseText(TextMessage("RADIO", 9, "[json]" + json, clock->now(), false, 0));
        settle();
        settle();
    }
    std::vector<QString> sentOps() const { return opsOf(radioMessages(voice->calls().sentTexts)); }
};

TEST_F(RadioPanelQuick, FollowsTheRadioAndRendersEveryStateAtBothSizes) {
    for (const QSize size : {QSize(390, 844), QSize(1280, 800)}) {
        SCOPED_TRACE(size.width());
        defaults().remove(stored::yaesuFavorites);
        PanelWindow w(*source, size.width(), size.height());
        ASSERT_TRUE(w.ready());
        RadioPanelModel& panel = w.panel();

        EXPECT_EQ(w.text("statusText"), "等待网关...");
        EXPECT_DOUBLE_EQ(w.property("lcd", "opacity").toDouble(), 0.45);
        w.picture("panel-waiting");

        fromRadio(R"({"kind":"radio","op":"state","hz":14074000,"smeter":12,"bw":2400})");
        EXPECT_EQ(w.text("meterReading"), "S 9 · +20 dB");
        EXPECT_DOUBLE_EQ(w.property("lcd", "opacity").toDouble(), 1.0);
        EXPECT_FALSE(w.property("statusText", "visible").toBool());
        w.picture("panel-connected");

        fromRadio(R"({"kind":"radio","op":"state","tx":true,"power_pct":50,"swr":1.3})");
        fromRadio(R"({"kind":"radio","op":"event","name":"tx_inhibited"})");
        EXPECT_EQ(w.text("panelTitle"), "FT-DX10 · TX");
        EXPECT_EQ(w.text("errorToastText"), "事件: tx_inhibited");
        w.picture("panel-transmitting");
        clock->advance(3s);
        fromRadio(R"({"kind":"radio","op":"state","tx":false})");
        EXPECT_FALSE(panel.hasError());

        // The LCD opens the keypad; the keys type into it.
        ASSERT_TRUE(w.click("lcd"));
        ASSERT_TRUE(panel.showFreqKeypad());
        QTest::qWait(300);
        for (const char* key : {"key_7", "key_0", "key_7", "key_4", "key_0", "key_0", "key_0"}) w.click(key);
        EXPECT_EQ(w.text("keypadDisplay"), "7.074.000 MHz");
        w.picture("panel-keypad");
        voice->clearCalls();
        ASSERT_TRUE(w.click("keypadConfirm"));
        EXPECT_FALSE(panel.showFreqKeypad());
        EXPECT_EQ(panel.session()->frequencyHz(), 7074000u);
        EXPECT_EQ(sentOps(), std::vector<QString>{"set_freq"});

        // A drag on the kilohertz group, finger still down.
        panel.beginTuning(1);
        panel.dragTuning(1, 90);
        EXPECT_TRUE(w.property("tuningBadge", "visible").toBool());
        w.picture("panel-drag");
        panel.commitAndResetTuning();

        // A long press on a chip asks before deleting.
        panel.longPressFavorite(panel.favoriteChips()[0].toMap().value("id").toString());
        QTest::qWait(300);
        EXPECT_EQ(w.text("deleteAlertMessage"), "中文 SSB\n7.080 MHz LSB");
        w.picture("panel-delete-alert");
        ASSERT_TRUE(w.click("deleteConfirm"));
        EXPECT_EQ(panel.favorites().size(), 2u);
        EXPECT_FALSE(panel.hasPendingDelete());

        // Held on a chip: the alert; the lift that ends the hold does not
        // tune, and after "取消" a click on the chip tunes again.
        auto* chip = qobject_cast<QQuickItem*>(w.find("favorite0"));
        ASSERT_TRUE(chip);
        const QPoint onChip = chip->mapToScene({chip->width() / 2, chip->height() / 2}).toPoint();
        voice->clearCalls();
        QTest::mousePress(&w.window(), Qt::LeftButton, {}, onChip);
        QTest::qWait(700);
        QTest::mouseRelease(&w.window(), Qt::LeftButton, {}, onChip);
        QTest::qWait(300);
        EXPECT_TRUE(panel.hasPendingDelete());
        EXPECT_TRUE(sentOps().empty());
        ASSERT_TRUE(w.click("deleteCancel"));
        EXPECT_FALSE(panel.hasPendingDelete());
        QTest::qWait(300);
        ASSERT_TRUE(w.click("favorite0"));
        EXPECT_EQ(sentOps(), (std::vector<QString>{"set_freq", "set_mode"}));

        // Mode and band buttons and the parameter items take clicks.
        voice->clearCalls();
        ASSERT_TRUE(w.click("mode_CW"));
        QTest::qWait(400);
        ASSERT_TRUE(w.click("band_40"));
        QTest::qWait(400);
        ASSERT_TRUE(w.click("param_NB"));
        EXPECT_EQ(sentOps(), (std::vector<QString>{"set_mode", "set_freq", "set_param"}));
    }
}

// The scale's labels: the first at the bar's left edge, the last at its
// right edge, equal gaps between neighbours, in receive and in transmit.
TEST_F(RadioPanelQuick, TheMeterScaleHasEqualGaps) {
    for (const QSize size : {QSize(390, 844), QSize(1280, 800)}) {
        PanelWindow w(*source, size.width(), size.height());
        ASSERT_TRUE(w.ready());
        for (const bool tx : {false, true}) {
            SCOPED_TRACE(QStringLiteral("%1 %2").arg(size.width()).arg(tx ? "transmit" : "receive").toStdString());
            fromRadio(tx ? R"({"kind":"radio","op":"state","hz":14074000,"tx":true,"power_pct":50,"swr":1.3})"
                         : R"({"kind":"radio","op":"state","hz":14074000,"tx":false,"smeter":5})");
            // The rows' old delegates go, the layout settles.
            QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
            QTest::qWait(50);
            const auto rect = [&](const QString& name) {
                auto* item = qobject_cast<QQuickItem*>(w.find(name));
                EXPECT_NE(item, nullptr) << name.toStdString();
                return item ? item->mapRectToScene(QRectF(0, 0, item->width(), item->height())) : QRectF();
            };
            std::vector<QRectF> labels;
            for (int i = 0; i < 7; ++i) labels.push_back(rect(QStringLiteral("meterScale%1").arg(i)));
            EXPECT_NEAR(labels.front().left(), rect("meterCell0").left(), 0.5);
            EXPECT_NEAR(labels.back().right(), rect("meterCell14").right(), 0.5);
            const double firstGap = labels[1].left() - labels[0].right();
            EXPECT_GT(firstGap, 0);
            for (int i = 1; i + 1 < 7; ++i) {
                EXPECT_NEAR(labels[i + 1].left() - labels[i].right(), firstGap, 1.5) << "gap " << i;  // whole pixels
            }
        }
    }
}

// The parameter panel's toggle animates (the items do not vanish at once
// and are gone once it ran); the talk key keeps its margin from the
// window's edge with the items shown, as the panel opens.
TEST_F(RadioPanelQuick, ParametersToggleAnimatedAndTheTalkKeyKeepsItsMargin) {
    for (const QSize size : {QSize(390, 844), QSize(1280, 800)}) {
        SCOPED_TRACE(size.width());
        PanelWindow w(*source, size.width(), size.height());
        ASSERT_TRUE(w.ready());
        RadioPanelModel& panel = w.panel();
        ASSERT_TRUE(panel.paramsExpanded());
        QTest::qWait(100);
        auto* talk = qobject_cast<QQuickItem*>(w.find("panelTalkButton"));
        ASSERT_TRUE(talk);
        const double talkBottom = talk->mapToScene(QPointF(0, talk->height())).y();
        EXPECT_GE(size.height() - talkBottom, 18 - 0.5) << "the talk key's bottom margin";

        auto* params = qobject_cast<QQuickItem*>(w.find("paramPanel"));
        auto* body = qobject_cast<QQuickItem*>(w.find("paramsBody"));
        auto* header = qobject_cast<QQuickItem*>(w.find("paramsHeader"));
        ASSERT_TRUE(params && body && header);
        const double expanded = params->height();
        EXPECT_GT(expanded, header->height() + 100);
        panel.toggleParams();
        EXPECT_FALSE(panel.paramsExpanded());
        EXPECT_TRUE(body->isVisible()) << "the items leave with the animation";
        EXPECT_DOUBLE_EQ(params->height(), expanded);
        QTest::qWait(paramsToggleMs + 300);
        EXPECT_FALSE(body->isVisible());
        EXPECT_DOUBLE_EQ(params->height(), header->height());
        panel.toggleParams();
        EXPECT_FALSE(body->isVisible()) << "the items come with the animation";
        QTest::qWait(paramsToggleMs + 300);
        EXPECT_TRUE(body->isVisible());
        EXPECT_DOUBLE_EQ(body->opacity(), 1.0);
        EXPECT_DOUBLE_EQ(params->height(), expanded);
    }
}

// The favourites' add button is outlined by a dashed line: along its top
// edge the outline's colour comes and goes.
TEST_F(RadioPanelQuick, TheAddButtonsOutlineIsDashed) {
    PanelWindow w(*source, 390, 844);
    ASSERT_TRUE(w.ready());
    QTest::qWait(100);
    auto* add = qobject_cast<QQuickItem*>(w.find("addFavorite"));
    ASSERT_TRUE(add);
    const QImage image = w.window().grabWindow();
    const qreal dpr = image.devicePixelRatio();
    const QPointF topLeft = add->mapToScene(QPointF(0, 0));
    const int y = qRound((topLeft.y() + 0.5) * dpr - 0.5);
    const QColor outline = w.panel().theme()->separator;
    int changes = 0;
    bool wasInk = false;
    for (int x = qRound((topLeft.x() + 8) * dpr); x < qRound((topLeft.x() + add->width() - 8) * dpr); ++x) {
        const QColor c = image.pixelColor(x, y);
        const bool ink = std::abs(c.red() - outline.red()) + std::abs(c.green() - outline.green())
                             + std::abs(c.blue() - outline.blue()) < 60;
        if (x > qRound((topLeft.x() + 8) * dpr) && ink != wasInk) ++changes;
        wasInk = ink;
    }
    EXPECT_GE(changes, 6) << "a solid line has no gaps";
}

// Texts from the radio have places of fixed size: a 339-character reading
// (a power and an SWR no meter shows) keeps the meter's cells inside the
// meter, a mode of hundreds of characters keeps VFO-B on the display.
TEST_F(RadioPanelQuick, LongTextsFromTheRadioStayInTheirPlaces) {
    const QString longMode = QString(QStringLiteral("DATA-USB-")).repeated(30);
    for (const QSize size : {QSize(390, 844), QSize(1280, 800)}) {
        SCOPED_TRACE(size.width());
        PanelWindow w(*source, size.width(), size.height());
        ASSERT_TRUE(w.ready());
        fromRadio(R"({"kind":"radio","op":"state","hz":14074000,"tx":true,"power_pct":9223372036854775807,)"
                  R"("swr":1.7e308,"mode":")" + longMode.toStdString() + R"("})");
        ASSERT_TRUE(w.panel().isTransmitting());
        ASSERT_GE(QString::number(w.panel().session()->powerWatt()).size() + 8
                      + QString::number(w.panel().session()->swr(), 'f', 1).size(),
                  330);
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        QTest::qWait(100);
        const auto sceneRect = [&](const char* name) {
            auto* item = qobject_cast<QQuickItem*>(w.find(QString::fromLatin1(name)));
            EXPECT_NE(item, nullptr) << name;
            return item ? item->mapRectToScene(QRectF(0, 0, item->width(), item->height())) : QRectF();
        };
        const auto inside = [](const QRectF& inner, const QRectF& outer) {
            return inner.left() >= outer.left() - 0.5 && inner.right() <= outer.right() + 0.5;
        };
        const QRectF meter = sceneRect("meterPanel");
        for (const char* name : {"meterCell0", "meterCell14", "meterReading"}) {
            EXPECT_TRUE(inside(sceneRect(name), meter)) << name;
        }
        const QRectF lcd = sceneRect("lcd");
        for (const char* name : {"lcdMode", "lcdInfoLine", "vfoBText"}) {
            EXPECT_TRUE(inside(sceneRect(name), lcd)) << name;
        }
        EXPECT_FALSE(w.property("vfoBText", "truncated").toBool()) << "VFO-B is shown whole";
        w.picture("panel-long-texts");
    }
}

}  // namespace
