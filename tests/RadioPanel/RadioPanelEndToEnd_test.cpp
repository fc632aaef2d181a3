// The radio panel end to end: its screen over the real view model and voice
// service on a KZV21 test server on loopback, with the radio-interface peer
// as another station of the group. What the operator sees before and after
// the radio answers, the transmit look, the toast of a radio event and its
// timer, and a favourite chip's two requests as the radio receives them.
// The panel's timers run on the manual clock.
#include <gtest/gtest.h>

#include "Radio/RadioVoiceServerFixture.h"
#include "RadioPanel/PanelWindow.h"
#include "support/RadioInterfacePeer.h"

using namespace ptt;
using namespace ptt::radiopanel;
using namespace ptt::test;
using namespace std::chrono_literals;

namespace {

class RadioPanelEndToEnd : public RadioVoiceServerFixture {
protected:
    static void SetUpTestSuite() { ensureGuiApplication(); }

    std::unique_ptr<RadioPanelSource> source;

    void SetUp() override {
        startOnVoiceServer();
        source = std::make_unique<RadioPanelSource>(vm.get(), paths.settingsFile);
    }
    void TearDown() override { vm.reset(); }
};

TEST_F(RadioPanelEndToEnd, ThePanelFollowsTheRadioInterfaceAndDrivesIt) {
    RadioInterfacePeer radio({.serverPort = voiceServer.port()});
    ASSERT_TRUE(pump([&] { return voiceServer.clientOf(radio.stationKey()).has_value(); }));
    RadioInterfacePeer::Radio rig;
    rig.hz = 14074000;
    rig.mode = "USB";
    rig.sMeter = 12;
    radio.setRadio(rig);

    PanelWindow w(*source, 390, 844);
    ASSERT_TRUE(w.ready());
    RadioPanelModel& panel = w.panel();
    // Before the radio interface has answered.
    EXPECT_EQ(w.text("statusText"), "等待网关...");
    EXPECT_DOUBLE_EQ(w.property("lcd", "opacity").toDouble(), 0.45);
    EXPECT_FALSE(w.property("catLed", "lit").toBool());

    // Its hello and state: CAT lit, the LCD at full strength, S9 and more.
    ASSERT_TRUE(pump([&] { return panel.session()->frequencyHz() == 14074000 && panel.catLit(); }));
    EXPECT_TRUE(w.property("catLed", "lit").toBool());
    EXPECT_DOUBLE_EQ(w.property("lcd", "opacity").toDouble(), 1.0);
    EXPECT_FALSE(w.property("statusText", "visible").toBool());
    ASSERT_TRUE(pump([&] { return w.text("meterReading") == "S 9 · +20 dB"; }));
    int lit = 0;
    for (const QVariant& cell : panel.meterCells()) lit += cell.toMap().value("lit").toBool() ? 1 : 0;
    EXPECT_EQ(lit, 15);
    w.picture("endtoend-connected");

    // The radio transmits on its own: the panel's transmit look.
    radio.sendMessage({{"kind", "radio"}, {"op", "state"}, {"tx", true}, {"power_pct", 50}});
    ASSERT_TRUE(pump([&] { return panel.isTransmitting(); }));
    EXPECT_EQ(w.text("panelTitle"), "FT-DX10 · TX");
    EXPECT_EQ(w.text("meterReading"), "50W · SWR 1.2");
    radio.sendMessage({{"kind", "radio"}, {"op", "state"}, {"tx", false}});
    ASSERT_TRUE(pump([&] { return !panel.isTransmitting(); }));

    // A radio event shows as a toast for 3 s.
    radio.sendEvent("cat_timeout", "no answer");
    ASSERT_TRUE(pump([&] { return panel.hasError(); }));
    EXPECT_EQ(w.text("errorToastText"), "事件: cat_timeout");
    clock->advance(2999ms);
    EXPECT_TRUE(panel.hasError());
    clock->advance(1ms);
    EXPECT_FALSE(panel.hasError());

    // A chip: frequency first, then mode, as the radio receives them.
    radio.clearReceived();
    ASSERT_TRUE(w.click("favorite0"));  // 07.080.000 LSB
    ASSERT_TRUE(pump([&] { return radio.receivedOp("set_mode").size() == 1; }));
    std::vector<std::string> ops;
    for (const auto& r : radio.received()) {
        const std::string op = r.message.value("op", "");
        if (op == "set_freq" || op == "set_mode") ops.push_back(op);
    }
    EXPECT_EQ(ops, (std::vector<std::string>{"set_freq", "set_mode"}));
    EXPECT_EQ(radio.receivedOp("set_freq").back().message.value("hz", uint64_t{0}), 7080000u);
    ASSERT_TRUE(pump([&] { return radio.radio().mode == "LSB"; }));
}

}  // namespace
