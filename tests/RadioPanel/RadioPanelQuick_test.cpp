// The radio panel's QML over its model, the real radio session and a view
// model on scripted services, offscreen: what the screen shows as the radio
// answers, clicks that reach the model, and pictures of the panel waiting,
// connected, transmitting, with the keypad, during a drag and with the
// deletion alert, at phone and desktop size (build/<preset>/screenshots/radiopanel).

#include <gtest/gtest.h>

#include <QDir>
#include <QGuiApplication>
#include <QQmlComponent>
#include <QQmlContext>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickWindow>
#include <QTest>

#include "Radio/RadioTestSupport.h"
#include "Veltrano/RadioPanel/RadioPanelModel.h"
#include "Veltrano/Screens/Palette.h"
#include "Veltrano/Screens/ScreenEngine.h"
#include "Veltrano/Screens/Symbols.h"
#include "Veltrano/Settings/StoredKeys.h"
#include "Veltrano/support/ViewModelFixture.h"
#include "support/qt/QmlWarnings.h"

using namespace ptt;
using namespace ptt::radiopanel;
using namespace ptt::test;
using namespace std::chrono_literals;

namespace {

QObject* find(QObject* from, const QString& name) {
    if (!from) return nullptr;
    if (from->objectName() == name) return from;
    if (auto* item = qobject_cast<QQuickItem*>(from)) {
        for (QQuickItem* child : item->childItems()) {
            if (QObject* hit = find(child, name)) return hit;
        }
    }
    for (QObject* child : from->children()) {
        if (QObject* hit = find(child, name)) return hit;
    }
    return nullptr;
}

class RadioPanelQuick : public ViewModelFixture {
protected:
    static void SetUpTestSuite() {
        if (!QGuiApplication::instance()) {
            qputenv("QT_QPA_PLATFORM", "offscreen");
            QQuickWindow::setGraphicsApi(QSGRendererInterface::Software);
            static int argc = 1;
            static char name[] = "radiopanel_tests";
            static char* argv[] = {name, nullptr};
            new QGuiApplication(argc, argv);
            screens::installScreenFonts();
        }
        failOnQmlWarnings();
        registerRadioPanelQmlTypes();
    }

    std::unique_ptr<RadioPanelSource> source;
    std::unique_ptr<QQmlEngine> engine;
    std::unique_ptr<screens::Palette> palette;
    std::unique_ptr<screens::Symbols> symbols;
    std::unique_ptr<QQuickWindow> window;
    RadioPanelModel* panel = nullptr;
    QQuickItem* screen = nullptr;

    void SetUp() override {
        start();
        PTTViewModelTestAccess::setStation(*vm, QStringLiteral("BG5ME"), 7);
        source = std::make_unique<RadioPanelSource>(vm.get(), paths.settingsFile);
    }
    void TearDown() override {
        delete screen;  // disappears: the session detaches
        screen = nullptr;
        window.reset();
        engine.reset();
        vm.reset();
    }

    void show(int width, int height) {
        engine = std::make_unique<QQmlEngine>();
        palette = std::make_unique<screens::Palette>();
        symbols = std::make_unique<screens::Symbols>();
        engine->rootContext()->setContextProperty("Colors", palette.get());
        engine->rootContext()->setContextProperty("Symbols", symbols.get());
        window = std::make_unique<QQuickWindow>();
        window->resize(width, height);
        panel = new RadioPanelModel();
        panel->setSourceObject(source.get());
        QQmlComponent component(engine.get(), QUrl("qrc:/veltrano/radiopanel/RadioPanelScreen.qml"));
        ASSERT_TRUE(component.isReady()) << component.errorString().toStdString();
        QObject* made = component.createWithInitialProperties({{"panel", QVariant::fromValue(panel)}});
        ASSERT_TRUE(made) << component.errorString().toStdString();
        panel->setParent(made);
        screen = qobject_cast<QQuickItem*>(made);
        screen->setParentItem(window->contentItem());
        screen->setSize(QSizeF(width, height));
        window->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(window.get()));
    }
    void fromRadio(const std::string& json) {
        voice->raiseText(TextMessage("RADIO", 9, "[json]" + json, clock->now(), false, 0));
        settle();
        settle();
    }
    QString textOf(const QString& name) {
        QObject* o = find(screen, name);
        return o ? o->property("text").toString() : QStringLiteral("<none>");
    }
    void click(const QString& name) {
        auto* item = qobject_cast<QQuickItem*>(find(screen, name));
        ASSERT_TRUE(item) << name.toStdString();
        const QPointF at = item->mapToScene(QPointF(item->width() / 2, item->height() / 2));
        QTest::mouseClick(window.get(), Qt::LeftButton, {}, at.toPoint());
        settle();
    }
    void picture(const QString& name) {
        QTest::qWait(300);  // animations
        const QString shots = QStringLiteral(SCREENSHOT_DIR);
        QDir().mkpath(shots);
        const QString file = shots + "/" + name + QStringLiteral("-%1x%2.png").arg(window->width()).arg(window->height());
        EXPECT_TRUE(screens::saveWindowImage(*window, file)) << file.toStdString();
    }
};

TEST_F(RadioPanelQuick, FollowsTheRadioAndRendersEveryStateAtBothSizes) {
    for (const QSize size : {QSize(390, 844), QSize(1280, 800)}) {
        SCOPED_TRACE(size.width());
        TearDown();
        SetUp();
        defaults().remove(stored::yaesuFavorites);
        show(size.width(), size.height());
        ASSERT_FALSE(HasFailure());

        EXPECT_EQ(textOf("statusText"), "等待网关...");
        EXPECT_DOUBLE_EQ(find(screen, "lcd")->property("opacity").toDouble(), 0.45);
        picture("panel-waiting");

        fromRadio(R"({"kind":"radio","op":"state","hz":14074000,"smeter":12,"bw":2400})");
        EXPECT_EQ(textOf("meterReading"), "S 9 · +20 dB");
        EXPECT_DOUBLE_EQ(find(screen, "lcd")->property("opacity").toDouble(), 1.0);
        EXPECT_FALSE(find(screen, "statusText")->property("visible").toBool());
        picture("panel-connected");

        fromRadio(R"({"kind":"radio","op":"state","tx":true,"power_pct":50,"swr":1.3})");
        fromRadio(R"({"kind":"radio","op":"event","name":"tx_inhibited"})");
        EXPECT_EQ(textOf("panelTitle"), "FT-DX10 · TX");
        EXPECT_EQ(textOf("errorToastText"), "事件: tx_inhibited");
        picture("panel-transmitting");
        clock->advance(3s);
        fromRadio(R"({"kind":"radio","op":"state","tx":false})");
        EXPECT_FALSE(panel->hasError());

        // The LCD opens the keypad; the keys type into it.
        click("lcd");
        ASSERT_TRUE(panel->showFreqKeypad());
        QTest::qWait(300);
        for (const char* key : {"key_7", "key_0", "key_7", "key_4", "key_0", "key_0", "key_0"}) click(key);
        EXPECT_EQ(textOf("keypadDisplay"), "7.074.000 MHz");
        picture("panel-keypad");
        voice->clearCalls();
        click("keypadConfirm");
        EXPECT_FALSE(panel->showFreqKeypad());
        EXPECT_EQ(panel->session()->frequencyHz(), 7074000u);
        EXPECT_EQ(opsOf(radioMessages(voice->calls().sentTexts)), std::vector<QString>{"set_freq"});

        // A drag on the kilohertz group, finger still down.
        panel->beginTuning(1);
        panel->dragTuning(1, 90);
        EXPECT_TRUE(find(screen, "tuningBadge")->property("visible").toBool());
        picture("panel-drag");
        panel->commitAndResetTuning();

        // A long press on a chip asks before deleting.
        panel->longPressFavorite(panel->favoriteChips()[0].toMap().value("id").toString());
        QTest::qWait(300);
        EXPECT_EQ(textOf("deleteAlertMessage"), "中文 SSB\n7.080 MHz LSB");
        picture("panel-delete-alert");
        click("deleteConfirm");
        EXPECT_EQ(panel->favorites().size(), 2u);
        EXPECT_FALSE(panel->hasPendingDelete());

        // Mode and band buttons and the parameter items take clicks.
        voice->clearCalls();
        click("mode_CW");
        click("band_40");
        click("param_NB");
        EXPECT_EQ(opsOf(radioMessages(voice->calls().sentTexts)),
                  (std::vector<QString>{"set_mode", "set_freq", "set_param"}));
    }
}

}  // namespace
