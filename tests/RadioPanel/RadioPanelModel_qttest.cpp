// The radio panel's model over the real radio session and a view model on
// scripted services: what the panel shows before and after the radio
// answers, what drag tuning, the keypad, bands, favourites and parameter
// taps send (in order, with their request ids), the favourites' store, the
// toast's timer and the talk key.
#include <gtest/gtest.h>
#include <QSignalSpy>

#include <QJsonArray>

#include "Radio/RadioTestSupport.h"
#include "Veltrano/RadioPanel/RadioPanelModel.h"
#include "Veltrano/Settings/StoredKeys.h"
#include "Veltrano/support/ViewModelFixture.h"

using namespace ptt;
using namespace ptt::radiopanel;
using namespace ptt::test;
using namespace std::chrono_literals;

namespace {

class RadioPanel : public ViewModelFixture {
protected:
    std::unique_ptr<RadioPanelSource> source;
    std::unique_ptr<RadioPanelModel> panel;

    void SetUp() override {
        start();
        PTTViewModelTestAccess::setStation(*vm, QStringLiteral("BG5ME"), 7);
        source = std::make_unique<RadioPanelSource>(vm.get(), paths.settingsFile);
    }
    void TearDown() override {
        panel.reset();
        vm.reset();
    }
    // A panel as the screen builds it and shows it.
    void shown() {
        panel = std::make_unique<RadioPanelModel>();
        panel->setSourceObject(source.get());
        panel->appear();
    }
    YaesuViewModel& session() { return *panel->session(); }
    void fromRadio(const std::string& json) {
        voice->raiseText(TextMessage("RADIO", 9, "[json]" + json, clock->now(), false, 0));
        settle();
        settle();
    }
    std::vector<QJsonObject> sent() const { return radioMessages(voice->calls().sentTexts); }
    // The requests sent since the last clear, without the announcements.
    std::vector<QJsonObject> requests() const {
        std::vector<QJsonObject> out;
        for (const QJsonObject& m : sent()) {
            if (m.contains("req")) out.push_back(m);
        }
        return out;
    }
    void connectLink() {
        voice->reportsStates = true;
        voice->raiseStateFromWorker(PTTServiceState::connected());
        settle();
        ASSERT_TRUE(vm->isConnected());
    }
    std::optional<QString> storedFavorites() { return defaults().string(stored::yaesuFavorites); }
    int litCells() const {
        int n = 0;
        for (const QVariant& c : panel->meterCells()) n += c.toMap().value("lit").toBool() ? 1 : 0;
        return n;
    }
};

QJsonObject freqRequest(int id, qint64 hz) {
    return {{"kind", "radio"}, {"op", "set_freq"}, {"req", QString("y%1").arg(id)}, {"hz", hz}};
}
QJsonObject modeRequest(int id, const QString& mode) {
    return {{"kind", "radio"}, {"op", "set_mode"}, {"req", QString("y%1").arg(id)}, {"mode", mode}};
}
QJsonObject paramRequest(int id, const QString& name, const QJsonValue& value) {
    return {{"kind", "radio"}, {"op", "set_param"}, {"req", QString("y%1").arg(id)}, {"param", name}, {"value", value}};
}

TEST_F(RadioPanel, WaitsForTheGatewayThenLightsCatAndFollowsTheRadio) {
    shown();
    EXPECT_EQ(panel->statusText(), "等待网关...");
    EXPECT_FALSE(panel->catLit());
    EXPECT_EQ(panel->lcdOpacity(), 0.45);
    EXPECT_EQ(panel->kzvLed(), panel->theme()->red);
    EXPECT_EQ(panel->freqMhz() + "." + panel->freqKhz() + "." + panel->freqHz(), "14.270.000");
    EXPECT_EQ(panel->modeText(), "USB");
    EXPECT_EQ(panel->infoLine(), "SH 2.4 kHz · IF 0Hz · DNR 1");
    EXPECT_EQ(panel->vfoBText(), "07.080.000 LSB");
    EXPECT_EQ(panel->meterReadingText(), "S 0");
    EXPECT_EQ(panel->title(), "FT-DX10");

    connectLink();
    EXPECT_EQ(panel->kzvLed(), panel->theme()->green);
    fromRadio(R"({"kind":"radio","op":"state","hz":7080000,"mode":"LSB","smeter":12,"swr":1.3})");
    EXPECT_TRUE(panel->catLit());
    EXPECT_EQ(panel->statusText(), "");
    EXPECT_EQ(panel->lcdOpacity(), 1.0);
    EXPECT_EQ(panel->freqMhz() + "." + panel->freqKhz(), "07.080");
    EXPECT_EQ(panel->meterReadingText(), "S 9 · +20 dB");
    EXPECT_EQ(litCells(), 15);
    EXPECT_EQ(panel->bandButtons()[2].toMap().value("active"), true);  // 40 m

    // A new meter reading renews the meter and nothing else: the buttons'
    // lists stay (a renewed list rebuilds its buttons under the finger).
    QSignalSpy cells(panel.get(), &radiopanel::RadioPanelModel::meterCellsChanged);
    QSignalSpy bands(panel.get(), &radiopanel::RadioPanelModel::bandButtonsChanged);
    QSignalSpy modes(panel.get(), &radiopanel::RadioPanelModel::modeButtonsChanged);
    QSignalSpy params(panel.get(), &radiopanel::RadioPanelModel::paramItemsChanged);
    fromRadio(R"({"kind":"radio","op":"state","smeter":3})");
    EXPECT_EQ(cells.count(), 1);
    EXPECT_EQ(bands.count() + modes.count() + params.count(), 0);
    fromRadio(R"({"kind":"radio","op":"state","smeter":12})");

    // The radio transmits: the whole panel turns to its transmit look and
    // the keypad stays shut.
    fromRadio(R"({"kind":"radio","op":"state","tx":true,"power_pct":50})");
    EXPECT_TRUE(panel->isTransmitting());
    EXPECT_EQ(panel->title(), "FT-DX10 · TX");
    EXPECT_EQ(panel->meterTitle(), "PWR / SWR");
    EXPECT_EQ(panel->meterReadingText(), "50W · SWR 1.3");
    EXPECT_EQ(litCells(), 8);
    EXPECT_EQ(panel->infoLine(), "PWR 50W · ALC 0% · COMP 50");
    EXPECT_EQ(panel->talkLabel(), "正在发射");
    panel->tapLcd();
    EXPECT_FALSE(panel->showFreqKeypad());
    fromRadio(R"({"kind":"radio","op":"state","tx":false})");
    panel->tapLcd();
    EXPECT_TRUE(panel->showFreqKeypad());

    panel->disappear();
    EXPECT_EQ(panel->statusText(), "离线");
}

TEST_F(RadioPanel, DragTuningPreviewsAndSendsOnceWhenTheFingerLifts) {
    shown();
    clock->advance(1s);  // the eight parameter reads: y1 to y8
    voice->clearCalls();

    panel->beginTuning(1);
    panel->dragTuning(1, 30);
    panel->dragTuning(1, 90);
    EXPECT_EQ(panel->tuningPreviewHz(), 14330000u);
    EXPECT_EQ(panel->tuningBadgeText(), "kHz × 10");
    EXPECT_EQ(panel->freqKhz(), "330");
    // A second group cannot start while one is tuned, nor move this one.
    panel->beginTuning(0);
    panel->dragTuning(0, 120);
    EXPECT_EQ(panel->tuningSegmentIndex(), 1);
    // A state from the radio moves neither the preview nor the start.
    fromRadio(R"({"kind":"radio","op":"state","hz":14000000})");
    panel->dragTuning(1, 180);
    EXPECT_EQ(panel->tuningPreviewHz(), 14480000u);
    EXPECT_TRUE(requests().empty());
    panel->commitAndResetTuning();
    panel->commitAndResetTuning();  // the gesture's second end finds nothing
    EXPECT_EQ(requests(), std::vector<QJsonObject>{freqRequest(9, 14480000)});
    EXPECT_EQ(session().frequencyHz(), 14480000u);
    EXPECT_EQ(panel->tuningSegmentIndex(), -1);
    EXPECT_EQ(panel->tuningMultiplier(), 1);

    // Back where it started: nothing leaves.
    voice->clearCalls();
    panel->beginTuning(2);
    panel->dragTuning(2, 40);
    panel->dragTuning(2, 0);
    panel->commitAndResetTuning();
    EXPECT_TRUE(requests().empty());

    // Clamped at the top of the range.
    fromRadio(R"({"kind":"radio","op":"state","hz":50000000})");
    panel->beginTuning(0);
    panel->dragTuning(0, 120);
    panel->commitAndResetTuning();
    EXPECT_EQ(requests(), std::vector<QJsonObject>{freqRequest(10, 56000000)});
}

TEST_F(RadioPanel, KeypadBandsModesAndChipsSendInOrder) {
    shown();
    clock->advance(1s);
    voice->clearCalls();

    FrequencyKeypadModel keypad;
    for (const char* d : {"0", "3", "0", "0", "0", "0"}) keypad.press(d);
    EXPECT_EQ(keypad.displayText(), "0.030.000 MHz");
    ASSERT_TRUE(keypad.valid());
    panel->tapLcd();
    panel->confirmKeypad(keypad.value());
    EXPECT_FALSE(panel->showFreqKeypad());
    keypad.clear();
    for (const char* d : {"5", "6", "0", "0", "0", "0", "0", "1"}) keypad.press(d);
    EXPECT_FALSE(keypad.valid());
    EXPECT_TRUE(keypad.outOfRange());

    panel->tapBand("20");
    panel->tapMode("CW");
    const QString ft8 = panel->favoriteChips()[2].toMap().value("id").toString();
    panel->tapFavorite(ft8);
    EXPECT_EQ(requests(), (std::vector<QJsonObject>{freqRequest(9, 30000), freqRequest(10, 14270000),
                                                    modeRequest(11, "CW"), freqRequest(12, 14074000),
                                                    modeRequest(13, "USB")}));
    // A mode outside the table lights no mode button.
    fromRadio(R"({"kind":"radio","op":"state","mode":"usb"})");
    for (const QVariant& b : panel->modeButtons()) EXPECT_FALSE(b.toMap().value("active").toBool());
}

TEST_F(RadioPanel, FavouritesStoreDefaultsOnceAndKeepWhatTheyCannotRead) {
    shown();
    ASSERT_EQ(panel->favorites().size(), 3u);
    const QVariantList chips = panel->favoriteChips();
    EXPECT_EQ(chips[0].toMap().value("text"), "07.080.000 LSB");
    EXPECT_EQ(chips[1].toMap().value("text"), "14.270.000 USB");
    EXPECT_EQ(chips[2].toMap().value("text"), "14.074.000 USB");
    ASSERT_TRUE(storedFavorites());
    EXPECT_EQ(decodeFavorites(storedFavorites()->toUtf8()), panel->favorites());

    // Adding: 14074000 USB is there already; 7080500 LSB is new.
    panel->addCurrentToFavorites();  // 14270000 USB
    EXPECT_EQ(panel->favorites().size(), 3u);
    session().setFrequency(7080500);
    session().setMode("LSB");
    panel->addCurrentToFavorites();
    ASSERT_EQ(panel->favorites().size(), 4u);
    EXPECT_EQ(panel->favorites()[3].label, "7.080 LSB");
    EXPECT_EQ(panel->favorites()[3].freqHz, 7080500u);
    EXPECT_EQ(decodeFavorites(storedFavorites()->toUtf8())->size(), 4u);

    // A long press asks; the lift that ends it does not tune.
    voice->clearCalls();
    const QString id = panel->favoriteChips()[0].toMap().value("id").toString();
    panel->longPressFavorite(id);
    EXPECT_TRUE(panel->hasPendingDelete());
    EXPECT_EQ(panel->deleteMessage(), "中文 SSB\n7.080 MHz LSB");
    panel->tapFavorite(id);
    EXPECT_TRUE(requests().empty());
    panel->confirmDelete();
    EXPECT_FALSE(panel->hasPendingDelete());
    EXPECT_EQ(panel->favorites().size(), 3u);
    EXPECT_EQ(decodeFavorites(storedFavorites()->toUtf8()), panel->favorites());
    // Cancelled: the chip tunes again on the next tap.
    const QString next = panel->favoriteChips()[0].toMap().value("id").toString();
    panel->longPressFavorite(next);
    panel->cancelDelete();
    panel->tapFavorite(next);
    EXPECT_EQ(requests().size(), 2u);

    // An empty list stays empty; unreadable data shows the defaults and is
    // kept until the next change.
    panel.reset();
    defaults().set(stored::yaesuFavorites, "[]");
    shown();
    EXPECT_TRUE(panel->favorites().empty());
    EXPECT_EQ(*storedFavorites(), "[]");
    panel.reset();
    defaults().set(stored::yaesuFavorites, "{broken");
    shown();
    EXPECT_EQ(panel->favorites().size(), 3u);
    EXPECT_EQ(*storedFavorites(), "{broken");
    session().setFrequency(3700000);
    panel->addCurrentToFavorites();
    const std::optional<std::vector<Favorite>> rewritten = decodeFavorites(storedFavorites().value_or("").toUtf8());
    ASSERT_TRUE(rewritten) << storedFavorites().value_or("<none>").toStdString();
    EXPECT_EQ(rewritten->size(), 4u);
}

TEST_F(RadioPanel, ParameterTapsChangeFirstThenSendInOrder) {
    struct Case {
        const char* what;
        const char* setup;  // a get_param reply or nothing
        const char* item;
        std::vector<QJsonObject> sent;
        QString shown;
    };
    const std::vector<Case> cases = {
        {"DNR from off", nullptr, "DNR", {paramRequest(9, "dnr", true), paramRequest(10, "dnr_level", 1)}, "ON · 1"},
        {"PWR at 95", "power:95", "PWR", {paramRequest(9, "power", 5)}, "5W"},
        {"AGC FAST", nullptr, "AGC", {paramRequest(9, "agc", "mid")}, "MID"},
        {"preamp AMP2", "preamp:amp2", "前置", {paramRequest(9, "preamp", "ipo")}, "IPO"},
        {"compressor off", nullptr, "压缩", {paramRequest(9, "comp", true), paramRequest(10, "comp_level", 50)},
         "ON · 50"},
        {"compressor at 95", "comp:true comp_level:95", "压缩", {paramRequest(9, "comp", false)}, "OFF"},
        {"DNR at 15", "dnr:true dnr_level:15", "DNR", {paramRequest(9, "dnr", false)}, "OFF"},
        {"NB", nullptr, "NB", {paramRequest(9, "nb", true)}, "ON"},
    };
    const QStringList names = {"PWR", "AGC", "DNR", "NB", "前置", "压缩"};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        vm.reset();
        start();
        source = std::make_unique<RadioPanelSource>(vm.get(), paths.settingsFile);
        shown();
        clock->advance(1s);  // y1..y8 read the parameters
        if (c.setup) {
            // Answer the reads as the radio would.
            for (const QString& pair : QString(c.setup).split(' ')) {
                const QStringList kv = pair.split(':');
                const int index = static_cast<int>(YaesuViewModel::paramNames().indexOf(kv[0]));
                fromRadio(QString(R"({"kind":"radio","op":"ack","req":"y%1","ok":true,"data":"%2"})")
                              .arg(index + 1)
                              .arg(kv[1])
                              .toStdString());
            }
        }
        voice->clearCalls();
        panel->tapParam(c.item);
        EXPECT_EQ(requests(), c.sent);
        const QVariantMap item = panel->paramItems()[static_cast<int>(names.indexOf(c.item))].toMap();
        EXPECT_EQ(item.value("value").toString(), c.shown);
    }
    panel->toggleParams();
    EXPECT_FALSE(panel->paramsExpanded());
}

TEST_F(RadioPanel, TheToastClearsThreeSecondsAfterItAppeared) {
    shown();
    fromRadio(R"({"kind":"radio","op":"event","name":"cat_timeout"})");
    EXPECT_EQ(panel->errorText(), "事件: cat_timeout");
    clock->advance(2s);
    // A new message does not restart the timer.
    fromRadio(R"({"kind":"radio","op":"ack","req":"y99","ok":false,"err":"busy"})");
    EXPECT_EQ(panel->errorText(), "busy");
    clock->advance(1s);
    EXPECT_FALSE(panel->hasError());
    // The close button clears it at once.
    fromRadio(R"({"kind":"radio","op":"event","name":"tx_inhibited"})");
    panel->dismissError();
    EXPECT_FALSE(panel->hasError());
}

TEST_F(RadioPanel, TheTalkKeyKeysTheLinkAndAReleaseIsNeverLost) {
    shown();
    // Without a link: the transmit look while held, nothing sent.
    panel->pressTalk();
    EXPECT_TRUE(panel->isTransmitting());
    EXPECT_EQ(panel->talkLabel(), "正在发射");
    settle();
    panel->releaseTalk();
    settle();
    EXPECT_FALSE(panel->isTransmitting());
    EXPECT_TRUE(voice->calls().operations.empty());
    EXPECT_FALSE(vm->errorMessage());

    connectLink();
    voice->clearCalls();
    panel->pressTalk();
    panel->pressTalk();  // further changes of the same touch
    ASSERT_TRUE(pumpUntil([&] { return vm->isTalking(); }));
    panel->releaseTalk();
    ASSERT_TRUE(pumpUntil([&] { return !vm->isTalking(); }));
    EXPECT_EQ(voice->calls().operations, (std::vector<std::string>{"startTalking", "stopTalking"}));

    // Lifted (or the touch taken away) while the start is still under way.
    voice->clearCalls();
    voice->startLatency = 80ms;
    panel->pressTalk();
    settle();
    panel->releaseTalk();
    ASSERT_TRUE(pumpUntil([&] { return voice->calls().operations.size() == 2; }, 2s));
    EXPECT_EQ(voice->calls().operations, (std::vector<std::string>{"startTalking", "stopTalking"}));
    EXPECT_FALSE(panel->isTransmitting());
}

}  // namespace
