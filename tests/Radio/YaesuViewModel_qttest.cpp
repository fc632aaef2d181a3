// The radio-control session over the view model with a scripted voice
// service: what it sends and when (on the manual clock), the codec it
// forces and gives back, and how it reads what radio texts the view model
// hands it through its real routing.
#include <gtest/gtest.h>

#include <QJsonArray>
#include <QSignalSpy>

#include "PTTInfra/Runtime/Log.h"
#include "Radio/RadioTestSupport.h"
#include "Veltrano/support/ViewModelFixture.h"

using namespace ptt;
using namespace ptt::test;
using namespace std::chrono_literals;
using State = YaesuViewModel::ConnectionState;

namespace {

// A test starts with a detached session beside a view model whose station is BG5ME-7, so it
// decides itself when to attach. Time passes only through the manual clock, which makes the exact
// millisecond checks possible.
class YaesuSession : public ViewModelFixture {
protected:
    std::unique_ptr<YaesuViewModel> session;

    void SetUp() override {
        start();
        PTTViewModelTestAccess::setStation(*vm, QStringLiteral("BG5ME"), 7);
        session = std::make_unique<YaesuViewModel>();
    }
    // The session goes first: destroyed while still attached, it gives the codec back to the view
    // model, which therefore has to be alive.
    void TearDown() override {
        session.reset();
        vm.reset();
    }

    // Covers what was sent since the last clearCalls(). Texts without the "[json]" prefix are
    // skipped, so the sizes checked below count radio messages only.
    std::vector<QJsonObject> sent() const { return radioMessages(voice->calls().sentTexts); }
    QString storedCodec() { return defaults().string("ptt_tx_codec").value_or(QString()); }

    // A text from `sender` through the view model's receive path.
    void receive(const std::string& sender, int64_t ssid, const std::string& content, bool isSelf = false) {
        // The text passes two queues: the view model takes it from its inbox and routes it, then
        // the session reads it in an event of its own. Hence the two settles; after one, the
        // checks could run before the session has read anything.
        voice->raiseText(TextMessage(sender, ssid, content, clock->now(), isSelf, 0));
        settle();
        settle();
    }
    void fromRadio(const std::string& json) { receive("RADIO", 9, "[json]" + json); }
    // Leaves the session connected and bound to RADIO-9. The clock does not move, so the parameter
    // reads due after one second have not run and the next request is y1.
    void attached() {
        session->attach(vm.get());
        fromRadio(R"({"kind":"radio","op":"hello"})");
        voice->clearCalls();
    }
};

TEST_F(YaesuSession, AttachAnnouncesReadsTheParametersOnceAndAnnouncesEveryTwoSeconds) {
    ASSERT_EQ(vm->txCodec(), AudioCodec::g711);
    session->attach(vm.get());
    EXPECT_EQ(session->connection(), State::waitingHello);
    EXPECT_EQ(voice->calls().sentTexts, std::vector<std::string>{R"([json]{"kind":"radio","op":"app_active"})"});
    // Opus while attached, also in the store.
    EXPECT_EQ(vm->txCodec(), AudioCodec::opus);
    EXPECT_EQ(storedCodec(), "opus");
    EXPECT_EQ(session->savedCodecBeforeAttach(), AudioCodec::g711);

    // The two steps fix the delay at exactly one second: nothing new at 999 ms, the reads at 1000
    // ms. The log is not cleared in between, so it then holds 9 messages: the first app_active and
    // 8 reads.
    clock->advance(999ms);
    EXPECT_EQ(sent().size(), 1u);
    clock->advance(1ms);
    auto messages = sent();
    ASSERT_EQ(messages.size(), 9u);
    for (int i = 0; i < 8; ++i) {
        // Index 0 is app_active, so read i sits at i + 1 and carries the id y(i + 1), from y1 for
        // "power" to y8 for "comp_level".
        const QJsonObject& m = messages[static_cast<size_t>(i) + 1];
        EXPECT_EQ(m, (QJsonObject{{"kind", "radio"}, {"op", "get_param"}, {"req", QString("y%1").arg(i + 1)},
                                  {"param", YaesuViewModel::paramNames()[i]}}));
    }
    EXPECT_EQ(YaesuViewModel::paramNames(),
              (QStringList{"power", "agc", "dnr", "dnr_level", "nb", "preamp", "comp", "comp_level"}));
    // No radio answers here, so all eight reads stay pending.
    EXPECT_EQ(session->pendingGetParamCount(), 8u);

    voice->clearCalls();
    clock->advance(999ms);
    EXPECT_TRUE(sent().empty());
    clock->advance(1ms);  // 2.0 s after attach
    EXPECT_EQ(opsOf(sent()), std::vector<QString>{"app_active"});
    // The next announcement falls at 4.0 s. The one from 2.0 s is still in the log, so two are
    // expected.
    clock->advance(2000ms);
    EXPECT_EQ(opsOf(sent()), (std::vector<QString>{"app_active", "app_active"}));
    // Announcements carry no id and use none up. That is why the next request below is y9 although
    // three of them went out.
    EXPECT_FALSE(sent().back().contains("req"));

    // A second attach changes nothing: no text, no second timer, same codec.
    voice->clearCalls();
    const size_t timers = clock->activeTimers();
    session->attach(vm.get());
    EXPECT_TRUE(sent().empty());
    EXPECT_EQ(clock->activeTimers(), timers);
    EXPECT_EQ(session->savedCodecBeforeAttach(), AudioCodec::g711);

    // The next request carries y9.
    session->setMode("CW");
    EXPECT_EQ(sent().back().value("req"), "y9");

    voice->clearCalls();
    session->detach();
    EXPECT_EQ(voice->calls().sentTexts, std::vector<std::string>{R"([json]{"kind":"radio","op":"app_inactive"})"});
    EXPECT_EQ(session->connection(), State::detached);
    EXPECT_EQ(vm->txCodec(), AudioCodec::g711);
    EXPECT_EQ(storedCodec(), "g711");
    EXPECT_FALSE(vm->yaesuMessageHandler);
    EXPECT_FALSE(session->hasHeartbeatTimer());
    // Ten more seconds would have brought five announcements. The single message left is the
    // app_inactive of the detach.
    clock->advance(10s);
    EXPECT_EQ(sent().size(), 1u);
}

TEST_F(YaesuSession, CodecAndTextsOnlyWhenTheyAreTheSessionsToChange) {
    // Never attached: a detach sends nothing and leaves the codec.
    voice->clearCalls();
    session->detach();
    EXPECT_TRUE(voice->calls().sentTexts.empty());
    EXPECT_TRUE(voice->calls().txCodecs.empty());

    // Opus already: nothing kept aside, Opus after detach.
    vm->assignTxCodec(AudioCodec::opus);
    // Clearing after the assignment makes the empty txCodecs below prove that neither attach nor
    // detach set the codec again.
    voice->clearCalls();
    session->attach(vm.get());
    EXPECT_FALSE(session->savedCodecBeforeAttach());
    session->detach();
    EXPECT_EQ(vm->txCodec(), AudioCodec::opus);
    EXPECT_TRUE(voice->calls().txCodecs.empty());
    EXPECT_EQ(storedCodec(), "opus");

    // Destroyed while attached: the codec comes back all the same.
    vm->assignTxCodec(AudioCodec::g711);
    session->attach(vm.get());
    EXPECT_EQ(vm->txCodec(), AudioCodec::opus);
    // No detach() is called here; the destructor alone has to restore G.711, in the view model and
    // in the store, and take its message handler out.
    session.reset();
    EXPECT_EQ(vm->txCodec(), AudioCodec::g711);
    EXPECT_EQ(storedCodec(), "g711");
    EXPECT_FALSE(vm->yaesuMessageHandler);

    // The view model gone first: the session neither sends nor crashes.
    session = std::make_unique<YaesuViewModel>();
    session->attach(vm.get());
    // The session is still attached when the view model dies. It must notice this by itself, since
    // the two calls that follow would otherwise reach a destroyed object; detach still has to end
    // in the detached state.
    vm.reset();
    session->setFrequency(7000000);
    session->detach();
    EXPECT_EQ(session->connection(), State::detached);
}

TEST_F(YaesuSession, RequestIdsRunOnAcrossSessionsAndWrapAt32Bits) {
    session->attach(vm.get());
    // The first session uses up y1 to y8 for its parameter reads. Attaching again does not start
    // the count anew.
    clock->advance(1s);
    session->detach();
    // Reads falling after a detach are recorded but not sent.
    session->attach(vm.get());
    session->detach();
    voice->clearCalls();
    // The reads planned by the second attach outlive its detach. They take y9 to y16, so the
    // counter stands at 8 + 8 = 16 and y16 is the last parameter, though nothing is sent.
    clock->advance(1s);
    EXPECT_TRUE(sent().empty());
    EXPECT_EQ(session->requestCounter(), 16u);
    EXPECT_EQ(session->pendingGetParam("y16"), "comp_level");

    session->attach(vm.get());
    session->getParam("agc");
    EXPECT_EQ(sent().back().value("req"), "y17");

    // The counter holds the last id given out, so 4294967294 makes the next one y4294967295. The
    // one after that wraps to y0, then y1.
    YaesuViewModelTestAccess::setRequestCounter(*session, 4294967294u);
    session->setMode("AM");
    session->setFrequency(7100000);
    session->getParam("nb");
    const auto messages = sent();
    ASSERT_GE(messages.size(), 3u);
    // The log also holds the attach announcement and y17, so the three requests are counted from
    // its end.
    EXPECT_EQ(messages[messages.size() - 3].value("req"), "y4294967295");
    EXPECT_EQ(messages[messages.size() - 2].value("req"), "y0");
    EXPECT_EQ(messages[messages.size() - 1].value("req"), "y1");
    // In the first session y1 was the read of "power". After the wrap the same id must stand for
    // "nb", or a reply would be stored under the wrong parameter.
    EXPECT_EQ(session->pendingGetParam("y1"), "nb");
}

TEST_F(YaesuSession, RequestsShowTheirValueAtOnceAndCarryItTyped) {
    session->attach(vm.get());
    voice->clearCalls();
    QSignalSpy freq(session.get(), &YaesuViewModel::frequencyHzChanged);
    // The property takes the new value before any answer from the radio, and the signal fires
    // once.
    session->setFrequency(7074000);
    EXPECT_EQ(session->frequencyHz(), 7074000u);
    EXPECT_EQ(freq.count(), 1);
    session->setMode("DATA");
    EXPECT_EQ(session->mode(), "DATA");
    session->setParam("power", radio::ParamValue(int64_t{40}));
    session->setParam("dnr", radio::ParamValue(true));
    session->setParam("agc", radio::ParamValue(QStringLiteral("slow")));
    // As QML hands them over: numbers are doubles, only whole ones go out.
    session->setParam("comp_level", QVariant(55.0));
    session->setParam("comp_level", QVariant(55.5));
    session->setParam("nb", QVariant(false));
    session->setParam("preamp", QVariant(QStringLiteral("ipo")));
    session->setParam("preamp", QVariant());

    const auto m = sent();
    // Ten calls give eight messages: 55.5 is not whole and an empty QVariant has no value, so
    // neither is sent.
    ASSERT_EQ(m.size(), 8u);
    EXPECT_EQ(m[0], (QJsonObject{{"kind", "radio"}, {"op", "set_freq"}, {"req", "y1"}, {"hz", 7074000}}));
    EXPECT_TRUE(m[0].value("hz").isDouble());
    EXPECT_EQ(m[1], (QJsonObject{{"kind", "radio"}, {"op", "set_mode"}, {"req", "y2"}, {"mode", "DATA"}}));
    // The expected JSON types matter as much as the values: a number must not arrive as text, nor
    // a flag as 1.
    const std::vector<QJsonValue> values{40, true, "slow", 55, false, "ipo"};
    for (size_t i = 0; i < values.size(); ++i) {
        EXPECT_EQ(m[i + 2].value("op"), "set_param");
        EXPECT_EQ(m[i + 2].value("value"), values[i]) << i;
        EXPECT_EQ(m[i + 2].value("value").type(), values[i].type()) << i;
    }
    // A frequency the writer cannot take shows, but is not sent.
    session->setFrequency(std::numeric_limits<quint64>::max());
    EXPECT_EQ(session->frequencyHz(), std::numeric_limits<quint64>::max());
    EXPECT_EQ(sent().size(), 8u);
    // Compact, no blanks.
    EXPECT_EQ(voice->calls().sentTexts[0], R"([json]{"hz":7074000,"kind":"radio","op":"set_freq","req":"y1"})");
}

TEST_F(YaesuSession, StateMessagesCopyEachReadableKeyAndLeaveTheRest) {
    session->attach(vm.get());
    // No hello came before this. A state message alone is enough to connect the session and bind
    // it to its sender.
    fromRadio(R"({"kind":"radio","op":"state","hz":7050000,"mode":"LSB","bw":3000,"tx":true,"smeter":9,)"
              R"("power_pct":75,"swr":1.5})");
    EXPECT_EQ(session->connection(), State::connected);
    EXPECT_EQ(session->radioStation(), "RADIO-9");
    EXPECT_EQ(session->frequencyHz(), 7050000u);
    EXPECT_EQ(session->mode(), "LSB");
    EXPECT_EQ(session->bandwidthHz(), 3000);
    EXPECT_TRUE(session->isTransmitting());
    EXPECT_EQ(session->sMeter(), 9);
    EXPECT_EQ(session->powerWatt(), 75);
    EXPECT_DOUBLE_EQ(session->swr(), 1.5);

    // Each case names one key; the others of the message still apply.
    struct Case {
        const char* json;
        bool frequencyKept, modeKept, txKept, meterKept;
    };
    // The frequency is refused when negative, textual, null, fractional or too large. A meter
    // value is refused as a flag, as a fraction or at 9223372036854775808, one above the signed
    // 64-bit maximum. The last case is readable throughout: 14074000.0 counts as whole, and the
    // meter may be negative.
    const Case cases[] = {
        {R"("hz":-5,"mode":"")", true, true, false, false},
        {R"("hz":"7000000","mode":5)", true, true, false, false},
        {R"("hz":7000000.5,"tx":1)", true, false, true, false},
        {R"("hz":18446744073709551615,"smeter":true)", true, false, false, true},
        {R"("hz":1e30,"smeter":1.5)", true, false, false, true},
        {R"("hz":null,"smeter":9223372036854775808)", true, false, false, true},
        {R"("hz":14074000.0,"mode":"USB","tx":false,"smeter":-3)", false, false, false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.json);
        // Taken anew for each case, so a value kept in one is compared with what the session held
        // just before it.
        const auto before = std::make_tuple(session->frequencyHz(), session->mode(), session->isTransmitting(),
                                            session->sMeter());
        fromRadio(std::string(R"({"kind":"radio","op":"state",)") + c.json + "}");
        // Values other than the case's own, so that a copied key shows.
        EXPECT_EQ(session->frequencyHz() == std::get<0>(before), c.frequencyKept);
        if (c.modeKept) { EXPECT_EQ(session->mode(), std::get<1>(before)); }
        if (c.txKept) { EXPECT_EQ(session->isTransmitting(), std::get<2>(before)); }
        if (c.meterKept) { EXPECT_EQ(session->sMeter(), std::get<3>(before)); }
    }
    EXPECT_EQ(session->frequencyHz(), 14074000u);
    EXPECT_EQ(session->mode(), "USB");
    EXPECT_FALSE(session->isTransmitting());
    EXPECT_EQ(session->sMeter(), -3);
    // None of the cases names "bw", so the width of the first message is still there: a missing
    // key leaves its property alone.
    EXPECT_EQ(session->bandwidthHz(), 3000);
}

TEST_F(YaesuSession, OnlyExactRadioTextsAreRead) {
    ScopedLogCapture logs;
    session->attach(vm.get());
    const std::string state = R"({"kind":"radio","op":"state","hz":3550000})";
    // Eleven texts in three groups: four lack the exact prefix, three follow it with something
    // that is not a JSON object, and four are objects with a wrong or missing kind, a non-text op
    // or an op meant for the radio.
    const std::string ignored[] = {
        "[JSON]" + state,
        " [json]" + state,
        "json]" + state,
        R"([json]{"kind":"Radio","op":"state","hz":3550000})",
        R"([json]{"op":"state","hz":3550000})",
        R"([json]{"kind":"radio","op":5,"hz":3550000})",
        R"([json]{"kind":"radio","op":"set_freq","req":"y1","hz":3550000})",
        R"([json][{"kind":"radio","op":"state"}])",
        R"([json]{"kind":"radio","op":"state","hz":3550000)",
        "[json]",
        "73 de RADIO",
    };
    for (const auto& text : ignored) receive("RADIO", 9, text);
    EXPECT_EQ(session->connection(), State::waitingHello);
    // This is the frequency a new session starts with, so 3550000 was not taken from any of the
    // texts.
    EXPECT_EQ(session->frequencyHz(), 14270000u);
    EXPECT_EQ(session->radioStation(), "");
    // Malformed radio texts leave one line each; other texts none.
    EXPECT_EQ(logs->count("YaesuVM: dropped a radio text that is not a JSON object"), 3u);
    EXPECT_EQ(logs->count("YaesuVM: dropped a radio message without a text \"op\""), 1u);
    // Texts of the panel are neither stored nor shown, the plain one is.
    ASSERT_EQ(vm->textMessages().size(), 4u);

    // A bare hello connects and leaves the model.
    fromRadio(R"({"kind":"radio","op":"hello"})");
    EXPECT_EQ(session->connection(), State::connected);
    // The dash stands until a hello names a model.
    EXPECT_EQ(session->radioModel(), "—");
}

TEST_F(YaesuSession, HelloRecordsWhatIsReadable) {
    session->attach(vm.get());
    fromRadio(R"({"kind":"radio","op":"hello","radio_model":"FTDX10",)"
              R"("radio_caps":{"modes":["LSB","USB"],"freq_range_hz":[30000,75000000]}})");
    EXPECT_EQ(session->radioModel(), "FTDX10");
    EXPECT_EQ(session->radioCapsModes(), (QStringList{"LSB", "USB"}));
    EXPECT_EQ(session->radioFreqRangeHz(), std::make_pair(uint64_t{30000}, uint64_t{75000000}));
    EXPECT_EQ(session->radioFreqRangeValue(), (QVariantList{quint64(30000), quint64(75000000)}));

    // Nothing here is readable: the model is a number, one element of the modes is not text, and
    // the range has a negative bound. One bad element discards the whole list, so "AM" is not
    // taken, and the earlier values stay.
    fromRadio(R"({"kind":"radio","op":"hello","radio_model":1,"radio_caps":{"modes":["AM",2],"freq_range_hz":[-1,5]}})");
    EXPECT_EQ(session->radioModel(), "FTDX10");
    EXPECT_EQ(session->radioCapsModes(), (QStringList{"LSB", "USB"}));
    EXPECT_EQ(session->radioFreqRangeHz(), std::make_pair(uint64_t{30000}, uint64_t{75000000}));

    // Elements that are no whole numbers count as 0; three elements are no range.
    fromRadio(R"({"kind":"radio","op":"hello","radio_caps":{"freq_range_hz":[1.5,true]}})");
    EXPECT_EQ(session->radioFreqRangeHz(), std::make_pair(uint64_t{0}, uint64_t{0}));
    fromRadio(R"({"kind":"radio","op":"hello","radio_caps":{"freq_range_hz":[1,2,3]}})");
    // Reading just the first two elements would have given 1 and 2.
    EXPECT_EQ(session->radioFreqRangeHz(), std::make_pair(uint64_t{0}, uint64_t{0}));
}

TEST_F(YaesuSession, AcksEndRequestsAndFailedOnesShowTheirError) {
    ScopedLogCapture logs;
    attached();
    session->setFrequency(21074000);
    // attached() uses no ids, so the frequency request is y1. The failed ack reports the error but
    // leaves the requested frequency showing.
    fromRadio(R"({"kind":"radio","op":"ack","req":"y1","ok":false,"err":"out of band"})");
    EXPECT_EQ(session->lastError(), "out of band");
    EXPECT_EQ(session->frequencyHz(), 21074000u);  // not undone
    EXPECT_TRUE(logs->contains("YaesuVM: ack failed req=y1 err=out of band"));
    session->clearLastError();
    EXPECT_FALSE(session->hasLastError());

    // A failed read only prints and forgets the request.
    session->getParam("power");
    fromRadio(R"({"kind":"radio","op":"ack","req":"y2","ok":false,"err":"busy"})");
    EXPECT_FALSE(session->hasLastError());
    EXPECT_FALSE(session->pendingGetParam("y2"));
    EXPECT_TRUE(logs->contains("YaesuVM: get_param ack failed (silent) req=y2 err=busy"));

    // An error text from outside is logged on one line.
    fromRadio(R"({"kind":"radio","op":"ack","req":"y9\nforged","ok":false,"err":"a\u0000b\r\nc"})");
    EXPECT_TRUE(logs->contains("YaesuVM: ack failed req=y9?forged err=a?b??c"));
    session->clearLastError();

    // Replies to reads, by parameter.
    struct Case {
        const char* param;
        const char* data;  // a JSON value
        std::function<QVariant()> read;
        QVariant expected;
    };
    auto s = session.get();
    // Start values that differ from the results expected below. With dnr already off, the first
    // row could not show that "TRUE" reads as false.
    session->setDnrOn(true);
    session->setCompLevel(50);
    // The rows share one session, so their order counts. The first "power" row stores 40, and the
    // rows after it must leave that 40 alone: a decimal point, empty text, a leading blank, two
    // signs, an overflow and a bare JSON number are all refused. For switches only lower-case
    // "true" means on. The lowest signed 64-bit value and leading zeros are accepted.
    const Case cases[] = {
        {"dnr", R"("TRUE")", [s] { return QVariant(s->dnrOn()); }, false},
        {"dnr", R"("true")", [s] { return QVariant(s->dnrOn()); }, true},
        {"dnr", R"("1")", [s] { return QVariant(s->dnrOn()); }, false},
        {"nb", R"("true")", [s] { return QVariant(s->nbOn()); }, true},
        {"comp", R"("on")", [s] { return QVariant(s->compOn()); }, false},
        {"agc", R"("slow")", [s] { return QVariant(s->agcMode()); }, "SLOW"},
        {"preamp", R"("")", [s] { return QVariant(s->preamp()); }, ""},
        {"power", R"("+40")", [s] { return QVariant(s->powerWatt()); }, qint64(40)},
        {"power", R"("40.0")", [s] { return QVariant(s->powerWatt()); }, qint64(40)},
        {"power", R"("")", [s] { return QVariant(s->powerWatt()); }, qint64(40)},
        {"power", R"(" 41")", [s] { return QVariant(s->powerWatt()); }, qint64(40)},
        {"power", R"("+-41")", [s] { return QVariant(s->powerWatt()); }, qint64(40)},
        {"power", R"("99999999999999999999")", [s] { return QVariant(s->powerWatt()); }, qint64(40)},
        {"power", "41", [s] { return QVariant(s->powerWatt()); }, qint64(40)},
        {"dnr_level", R"("-9223372036854775808")", [s] { return QVariant(s->dnrLevel()); },
         qint64(std::numeric_limits<int64_t>::min())},
        {"comp_level", R"("007")", [s] { return QVariant(s->compLevel()); }, qint64(7)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.param) + " " + c.data);
        session->getParam(c.param);
        // The id is taken from the counter instead of being computed, so the loop does not depend
        // on how many requests went before.
        const QString id = QString("y%1").arg(session->requestCounter());
        fromRadio(R"({"kind":"radio","op":"ack","req":")" + id.toStdString() + R"(","ok":true,"data":)" + c.data + "}");
        EXPECT_EQ(c.read(), c.expected);
        // The read is over even when its data was refused, so an unreadable reply does not stay
        // pending.
        EXPECT_FALSE(session->pendingGetParam(id));
    }

    // An answer to nothing pending changes nothing.
    fromRadio(R"({"kind":"radio","op":"ack","req":"y77","ok":true,"data":"1"})");
    EXPECT_EQ(session->powerWatt(), 40);
    EXPECT_FALSE(session->hasLastError());
}

TEST_F(YaesuSession, EventsPrintAndThreeOfThemShowAnError) {
    ScopedLogCapture logs;
    attached();
    fromRadio(R"({"kind":"radio","op":"event","name":"cat_timeout","detail":{"after_ms":500}})");
    EXPECT_EQ(session->lastError(), QStringLiteral("事件: cat_timeout"));
    EXPECT_TRUE(logs->contains(R"(YaesuVM: event cat_timeout detail={"after_ms":500})"));
    session->clearLastError();
    fromRadio(R"({"kind":"radio","op":"event","detail":"x"})");
    fromRadio(R"({"kind":"radio","op":"event","name":"band_change"})");
    EXPECT_FALSE(session->hasLastError());
    // A missing name prints as "?". A text detail prints without quotes, an object as compact
    // JSON, and a missing detail as nothing.
    EXPECT_TRUE(logs->contains("YaesuVM: event ? detail=x"));
    EXPECT_TRUE(logs->contains("YaesuVM: event band_change detail="));
    // A device that went away leaves the session connected.
    fromRadio(R"({"kind":"radio","op":"event","name":"device_disconnected"})");
    EXPECT_EQ(session->lastError(), QStringLiteral("事件: device_disconnected"));
    EXPECT_EQ(session->connection(), State::connected);
}

TEST_F(YaesuSession, BindsToTheFirstRadioInterfaceAndIgnoresOthersAndItsOwnEchoes) {
    session->attach(vm.get());
    const std::string state = R"([json]{"kind":"radio","op":"state","hz":1840000})";
    // Its own texts, and another app's announcements, bind nothing.
    receive("BG5ME", 7, state, true);
    // The same text without the self flag: the session must also know its own station by call sign
    // and number, BG5ME-7.
    receive("BG5ME", 7, state, false);
    receive("APP", 2, R"([json]{"kind":"radio","op":"app_active"})");
    // These ops are ones an app sends. Binding to their sender would tie the session to another
    // app and shut out the real radio interface.
    receive("APP", 2, R"([json]{"kind":"radio","op":"get_param","req":"y1","param":"power"})");
    EXPECT_EQ(session->radioStation(), "");
    EXPECT_EQ(session->frequencyHz(), 14270000u);

    receive("RADIO", 9, R"([json]{"kind":"radio","op":"state","hz":3573000})");
    EXPECT_EQ(session->radioStation(), "RADIO-9");
    EXPECT_EQ(session->frequencyHz(), 3573000u);

    // Another interface is not heard: not its state, not its answers.
    session->getParam("power");
    const QString id = QString("y%1").arg(session->requestCounter());
    receive("OTHER", 3, state);
    // The same name with another number is another station, so the number belongs to the binding.
    receive("RADIO", 8, state);
    // The id is the one really pending, so only the sender can be the reason for ignoring this
    // reply. The read has to stay open for RADIO-9 to answer.
    receive("OTHER", 3, R"([json]{"kind":"radio","op":"ack","req":")" + id.toStdString() + R"(","ok":true,"data":"5"})");
    receive("OTHER", 3, R"([json]{"kind":"radio","op":"event","name":"cat_timeout"})");
    EXPECT_EQ(session->frequencyHz(), 3573000u);
    EXPECT_EQ(session->pendingGetParam(id), "power");
    EXPECT_FALSE(session->hasLastError());

    // A new session listens afresh.
    session->detach();
    session->attach(vm.get());
    EXPECT_EQ(session->radioStation(), "");
    // OTHER-3 was ignored a moment ago. It is heard now because detach and attach dropped the
    // binding to RADIO-9.
    receive("OTHER", 3, state);
    EXPECT_EQ(session->radioStation(), "OTHER-3");
    EXPECT_EQ(session->frequencyHz(), 1840000u);
}

TEST_F(YaesuSession, ATextHandledAfterDetachNeverReattaches) {
    attached();
    // Handed to the session, which reads it in an event of its own.
    vm->yaesuMessageHandler(TextMessage("RADIO", 9, R"([json]{"kind":"radio","op":"state","hz":10136000})", 0, false, 0));
    session->detach();
    settle();
    settle();
    EXPECT_EQ(session->connection(), State::detached);
    EXPECT_EQ(session->frequencyHz(), 10136000u);  // the mirror may follow
    voice->clearCalls();
    session->attach(vm.get());
    // The late text must not leave a connection behind either: the new session waits for a hello
    // like a first one.
    EXPECT_EQ(session->connection(), State::waitingHello);
    EXPECT_EQ(opsOf(sent()), std::vector<QString>{"app_active"});
}

TEST_F(YaesuSession, UnansweredReadsAreForgottenOldestFirstBeyondTheCap) {
    session->attach(vm.get());
    // The clock stands still, so the automatic reads do not mix in and these take y1 to y300. With
    // y45 the oldest one kept, 300 - 44 = 256 remain.
    for (int i = 0; i < 300; ++i) session->getParam("power");
    EXPECT_EQ(session->pendingGetParamCount(), YaesuViewModel::maxPendingGetParam);
    EXPECT_FALSE(session->pendingGetParam("y44"));
    EXPECT_EQ(session->pendingGetParam("y45"), "power");
    EXPECT_EQ(session->pendingGetParam("y300"), "power");
    // The reply to a forgotten read is an answer to nothing.
    session->setPowerWatt(50);
    fromRadio(R"({"kind":"radio","op":"ack","req":"y1","ok":true,"data":"10"})");
    EXPECT_EQ(session->powerWatt(), 50);
    fromRadio(R"({"kind":"radio","op":"ack","req":"y300","ok":true,"data":"10"})");
    EXPECT_EQ(session->powerWatt(), 10);
}

}  // namespace

namespace {

// A radio sending state faster than the panel redraws: what came in one
// turn is read together and each changed property told once; beyond the
// waiting cap the oldest texts are dropped and counted, the newest kept.
TEST_F(YaesuSession, AFloodOfStateTextsIsReadInBatchesAndBounded) {
    attached();
    QSignalSpy frequency(session.get(), &YaesuViewModel::frequencyHzChanged);
    QSignalSpy meter(session.get(), &YaesuViewModel::sMeterChanged);
    QSignalSpy batches(session.get(), &YaesuViewModel::batchAnnounced);
    struct Case {
        int texts;
        uint64_t dropped;
    };
    uint64_t droppedBefore = 0;
    // Moves the second round on to new frequencies: the first ends at 7000099, the second runs
    // from 7000100 to 7001099. Its last value thus differs from the one held, and a change signal
    // is due.
    int base = 0;
    for (const Case c : {Case{100, 0}, Case{1000, 1000 - YaesuViewModel::maxWaitingTexts}}) {
        SCOPED_TRACE(c.texts);
        frequency.clear();
        meter.clear();
        batches.clear();
        // Nothing settles inside the loop, so all texts pile up within one turn. Settling here
        // would split them into several batches and break the counts of one below.
        for (int i = 0; i < c.texts; ++i) {
            voice->raiseText(TextMessage("RADIO", 9,
                                         R"([json]{"kind":"radio","op":"state","hz":)" + std::to_string(7000000 + base + i) +
                                             R"(,"smeter":)" + std::to_string(i % 16) + "}",
                                         clock->now(), false, 0));
        }
        settle();
        settle();
        EXPECT_EQ(session->frequencyHz(), 7000000u + static_cast<unsigned>(base + c.texts - 1));
        // The last text decides: 99 % 16 = 3 in the first round and 999 % 16 = 7 in the second.
        // The meter therefore changes in both, and its signal is expected once each time.
        EXPECT_EQ(session->sMeter(), (c.texts - 1) % 16);
        EXPECT_EQ(batches.count(), 1);
        EXPECT_EQ(frequency.count(), 1);
        EXPECT_EQ(meter.count(), 1);
        // Dropped by the view model's inbox or the session's, never kept.
        const uint64_t dropped = session->droppedTexts() + vm->droppedReceivedTexts();
        EXPECT_EQ(dropped - droppedBefore, c.dropped);
        droppedBefore = dropped;
        base += c.texts;
    }
}

}  // namespace
