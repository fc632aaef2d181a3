// The radio screen's rules and ring geometry against the numbers the screen
// is drawn from: states, chips, icons, keyboard lift, mini history, level
// bars and the radii of the four ring effects.

#include <gtest/gtest.h>

#include <QVariantMap>

#include <cmath>
#include <limits>

#include "Veltrano/Voice/RadioRingGeometry.h"
#include "Veltrano/Voice/RadioVoiceRules.h"

using namespace ptt;
using namespace ptt::voice;

// The two flags give four states, one per combination: talking decides whether the state
// transmits, a present speaker whether it receives. The wording follows the state, and both
// transmitting states share one line.
TEST(RadioRules, StateComesFromTalkingAndSpeakerPresence) {
    EXPECT_EQ(radioStateFor(false, false), RadioState::idle);
    EXPECT_EQ(radioStateFor(false, true), RadioState::rxOnly);  // also for an empty speaker text
    EXPECT_EQ(radioStateFor(true, false), RadioState::txOnly);
    EXPECT_EQ(radioStateFor(true, true), RadioState::fullDuplex);
    EXPECT_FALSE(isTransmitting(RadioState::rxOnly));
    EXPECT_TRUE(isTransmitting(RadioState::fullDuplex));
    EXPECT_EQ(radioStatusLine(RadioState::fullDuplex), "点击或松开 结束");
    EXPECT_EQ(radioStatusLine(RadioState::txOnly), "点击或松开 结束");
    EXPECT_EQ(radioStatusLine(RadioState::rxOnly), "点按或长按 说话");
    // The second argument matters while idle: without a connection the prompt to talk gives way to
    // the offline text.
    EXPECT_EQ(radioStatusLine(RadioState::idle, false), "未连接");
    EXPECT_EQ(radioStatusLine(RadioState::idle, true), "点按或长按 说话");
}

// All three conditions must hold together. Each false case below switches off exactly one of them,
// so a failure points at the condition that was dropped.
TEST(RadioRules, CaptionNeedsRecognitionTextAndSpeaker) {
    EXPECT_TRUE(radioCaptionVisible(true, "你好", true));
    EXPECT_FALSE(radioCaptionVisible(true, "你好", false));  // speaker gone: caption gone
    EXPECT_FALSE(radioCaptionVisible(false, "你好", true));
    EXPECT_FALSE(radioCaptionVisible(true, "", true));
}

TEST(RadioRules, KeyboardLiftIsHeightLessInset) {
    EXPECT_DOUBLE_EQ(keyboardLift(336, 34), 302);
    // With the keyboard down the inset must not pull the result negative: 0 - 34 is held at 0, so
    // the content stays where it is.
    EXPECT_DOUBLE_EQ(keyboardLift(0, 34), 0);
    EXPECT_DOUBLE_EQ(keyboardLift(336, 0), 336);
    // NaN passes through plain subtraction, and a clamp can let it through depending on argument
    // order, so an unusable height has to end as no lift at all.
    EXPECT_DOUBLE_EQ(keyboardLift(std::numeric_limits<double>::quiet_NaN(), 34), 0);
}

TEST(RadioRules, ConnectionChip) {
    struct Case {
        bool connected, talking;
        ColorName dot;
        const char* text;
    };
    // The first two rows differ only in talking, which shows that sending takes precedence over
    // the plain connected look.
    for (const Case& c : {Case{true, true, ColorName::red, "发送中"}, Case{true, false, ColorName::green, "已连接"},
                          Case{false, false, ColorName::gray, "未连接"}}) {
        const ConnectionChip chip = connectionChip(c.connected, c.talking);
        EXPECT_EQ(chip.dot.name, c.dot) << c.text;
        EXPECT_EQ(chip.text, QString::fromUtf8(c.text));
    }
}

// The second argument is an optional id. No id and id 1 leave the codec switchable, while id 7
// locks it; talking locks it whatever the id. The button's enabled flag and the result of a tap
// have to follow the same rule.
TEST(RadioRules, CodecToggleIsIgnoredInConferenceAndWhileTalking) {
    const CodecToggle opus = codecToggle(AudioCodec::opus, std::nullopt, false);
    EXPECT_EQ(opus.label, "Opus");
    EXPECT_EQ(opus.color.name, ColorName::blue);
    EXPECT_TRUE(opus.enabled);
    const CodecToggle g711 = codecToggle(AudioCodec::g711, int64_t{1}, false);
    EXPECT_EQ(g711.label, "G711");
    EXPECT_EQ(g711.color.name, ColorName::teal);
    EXPECT_FALSE(codecToggle(AudioCodec::g711, int64_t{7}, false).enabled);
    EXPECT_FALSE(codecToggle(AudioCodec::g711, std::nullopt, true).enabled);

    EXPECT_EQ(toggledTxCodec(AudioCodec::g711, std::nullopt, false), AudioCodec::opus);
    EXPECT_EQ(toggledTxCodec(AudioCodec::opus, int64_t{1}, false), AudioCodec::g711);
    // An ignored tap returns nullopt rather than the current codec, so a caller can tell "nothing
    // to change" from a new choice.
    EXPECT_EQ(toggledTxCodec(AudioCodec::g711, int64_t{7}, false), std::nullopt);
    EXPECT_EQ(toggledTxCodec(AudioCodec::opus, int64_t{1}, true), std::nullopt);
    EXPECT_EQ(onlineChipText(3), "3 在线");
}

// The volume steps include their lower bound: 0.33 already shows two waves and 0.66 three. Zero
// and below show the slashed icon, while the microphone has just two looks and any of the tested
// levels above zero counts as on.
TEST(RadioRules, SideButtonIcons) {
    EXPECT_EQ(radioSpeakerIcon(0), "speaker.slash.fill");
    EXPECT_EQ(radioSpeakerIcon(-0.5f), "speaker.slash.fill");
    EXPECT_EQ(radioSpeakerIcon(0.2f), "speaker.wave.1.fill");
    EXPECT_EQ(radioSpeakerIcon(0.33f), "speaker.wave.2.fill");
    EXPECT_EQ(radioSpeakerIcon(0.66f), "speaker.wave.3.fill");
    EXPECT_EQ(radioMicIcon(0), "mic.slash.fill");
    EXPECT_EQ(radioMicIcon(0.01f), "mic.fill");
}

// Bar i of n lights when the level is strictly above i / n. With 8 bars the thresholds are
// eighths, which a float holds exactly, so equality is a real case: 0.875 lights bars 0 to 6 but
// not bar 7, and 0.876 lights that one too.
TEST(RadioRules, LevelBarsCompareStrictlyInFloat) {
    auto lit = [](float level) {
        int n = 0;
        for (int i = 0; i < 8; ++i) n += levelBarLit(level, i, 8) ? 1 : 0;
        return n;
    };
    EXPECT_EQ(lit(0), 0);
    EXPECT_EQ(lit(1.0f / 8), 1);  // bar 0 lit, bar 1 not
    EXPECT_EQ(lit(0.875f), 7);
    EXPECT_EQ(lit(0.876f), 8);
}

TEST(RadioRules, RingAndDiscFollowStateAndReceiveCodec) {
    EXPECT_EQ(ringEffectFor(RadioState::idle), RingEffect::idleBreath);
    EXPECT_EQ(ringEffectFor(RadioState::fullDuplex), RingEffect::fullDuplex);
    // The receive colours are a separate palette from the codec toggle: Opus is purple here and
    // blue there, G.711 green here and teal there. The pill texts below differ from the toggle's
    // labels in the same way.
    EXPECT_EQ(radioCodecColor(AudioCodec::opus).name, ColorName::purple);
    EXPECT_EQ(radioCodecColor(AudioCodec::g711).name, ColorName::green);
    EXPECT_EQ(innerDiscLook(RadioState::idle, AudioCodec::opus).top.name, ColorName::white);
    EXPECT_EQ(innerDiscLook(RadioState::txOnly, AudioCodec::opus).shadow, Tint::named(ColorName::red, 0.25));
    const DiscLook purple = innerDiscLook(RadioState::fullDuplex, AudioCodec::opus);
    EXPECT_EQ(purple.top, Tint::srgb(0.94, 0.90, 0.98));
    EXPECT_EQ(purple.bottom, Tint::srgb(0.90, 0.85, 0.95));
    EXPECT_EQ(innerDiscLook(RadioState::rxOnly, AudioCodec::g711).bottom, Tint::srgb(0.83, 0.94, 0.87));
    EXPECT_EQ(codecPillText(AudioCodec::opus), "OPUS");
    EXPECT_EQ(codecPillText(AudioCodec::g711), "G.711");
    EXPECT_EQ(dmrLineText(std::string("4600123")), "DMR: 4600123");
    // An empty id and a missing one both give an empty line, so the prefix never stands alone.
    EXPECT_EQ(dmrLineText(std::string()), "");
    EXPECT_EQ(dmrLineText(std::nullopt), "");
}

namespace {

// Builds a call in the map form miniHistoryCards reads. The length is stored only as the distance
// between startTime and endTime, so a negative one yields a call that ends before it starts.
QVariantMap call(const QString& id, double start, double length, bool isSelf = false, const QString& codec = "g711") {
    return {{"id", id},         {"callSign", "TEST"},  {"ssid", 7},       {"startTime", start},
            {"endTime", start + length}, {"isSelf", isSelf}, {"codec", codec}};
}
// The text counterpart of call(): it has a single timestamp to sort by.
QVariantMap text(const QString& id, double at, bool isSelf = false) {
    return {{"id", id}, {"sender", "BG5XYZ"}, {"ssid", 3}, {"content", "hi"}, {"timestamp", at}, {"isSelf", isSelf}};
}

}  // namespace

TEST(RadioMiniHistory, TenNewestOfThirteenWithCallsFirstOnTies) {
    // 8 calls at 100, 90, ... 30 and 5 texts at 95, 90, 85, 80, 75 (newest first
    // as the view model gives them); the text at 90 ties with a call.
    QVariantList calls, texts;
    for (int i = 0; i < 8; ++i) calls.push_back(call(QString("c%1").arg(i), 100 - 10 * i, 2));
    for (int i = 0; i < 5; ++i) texts.push_back(text(QString("t%1").arg(i), 95 - 5 * i));
    const QVariantList cards = miniHistoryCards(calls, texts);
    QStringList ids;
    for (const QVariant& c : cards) ids << c.toMap().value("id").toString();
    // Merged by time this reads 100, 95, 90 (call, then text), 85, 80 (call, then text), 75, 70,
    // 60. That makes ten, so the calls at 50, 40 and 30 fall off the end.
    EXPECT_EQ(ids, QStringList({"c0", "t0", "c1", "t1", "t2", "c2", "t3", "t4", "c3", "c4"}));

    EXPECT_TRUE(miniHistoryCards({}, {}).isEmpty());
}

// The body's height shared out: whole cards while the ring keeps its
// height, the ring scaled down before the newest card goes.
TEST(RadioMiniHistory, TheStripShowsWholeCardsTheBodyHasRoomFor) {
    const double panel = 220;
    // A card is 46 high and each further one adds 52, giving strips of 46, 98 and 150; the row for
    // an empty history is 44. A strip that is shown also costs a gap of 8, which strip itself
    // leaves out. The unscaled ring block is 358 high.
    struct Case {
        const char* name;
        std::size_t cards;
        double body;
        std::size_t shown;
        double strip;
        double scale;
    } cases[] = {
        {"empty, room", 0, 800, 0, 44, 1},
        {"one card", 1, 800, 1, 46, 1},
        {"three of ten", 10, 800, 3, 150, 1},
        {"exactly three", 10, 220 + 358 + 150 + 8, 3, 150, 1},
        {"a pixel short of three", 10, 220 + 358 + 150 + 8 - 1, 2, 98, 1},
        {"desktop body, two", 10, 695, 2, 98, 1},
        {"small phone: one, smaller ring", 10, 535, 1, 46, (535 - 220 - 54) / 358.0},
        {"keyboard up: none", 10, 380, 0, 0, 160 / 358.0},
        {"empty, keyboard up: no row", 0, 380, 0, 0, 160 / 358.0},
        {"empty, small phone", 0, 535, 0, 44, (535 - 220 - 52) / 358.0},
        {"no room at all", 4, 100, 0, 0, 0},
        {"not a number", 4, std::nan(""), 0, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // For a body of 695, panel and full ring leave 117, less the gap 109: two cards (98) fit,
        // three (150) don't. At 535 not even one fits beside a full ring, so the ring shrinks to
        // 261 / 358 to keep it. At 380 the strip goes and the ring takes the remaining 160.
        const RadioBodyLayout l = radioBodyLayout(c.cards, c.body, panel);
        EXPECT_EQ(l.shownCards, c.shown);
        EXPECT_DOUBLE_EQ(l.stripHeight, c.strip);
        EXPECT_DOUBLE_EQ(l.centreScale, c.scale);
        // Whatever is shown fits: ring block, strip and panel.
        const double used = kRadioCentreHeight * l.centreScale + (l.stripHeight > 0 ? l.stripHeight + 8 : 0) + panel;
        // The panel is never shrunk, so a body lower than the panel can't hold the sum. A NaN body
        // also skips the check, because the comparison is false. The small slack absorbs rounding
        // from dividing by 358 and multiplying back.
        if (c.body >= panel) {
            EXPECT_LE(used, c.body + 1e-9);
        }
    }
}

TEST(RadioMiniHistory, CardTexts) {
    // The times fall from 10 to 5, so the cards come out in the order written and can be checked
    // by index.
    const QVariantList cards =
        miniHistoryCards({call("own", 10, 0.4, true, "opus"), call("other", 9, 2.2), call("three", 8, 3),
                          call("backwards", 7, -5)},
                         {text("mine", 6, true), text("theirs", 5)});
    // Stops the test here on a wrong count, since the lookups below index the list directly.
    ASSERT_EQ(cards.size(), 6);
    const auto at = [&](int i) { return cards[i].toMap(); };
    EXPECT_EQ(at(0).value("name"), "我");
    // Durations round up to whole seconds with a minimum of one: 0.4 gives 1, 2.2 gives 3, an
    // exact 3 stays 3, and the backwards call of -5 also gives 1.
    EXPECT_EQ(at(0).value("durationText"), "1\"");
    EXPECT_TRUE(at(0).value("isOpus").toBool());
    EXPECT_EQ(at(1).value("name"), "TEST-7");
    EXPECT_EQ(at(1).value("durationText"), "3\"");
    EXPECT_FALSE(at(1).value("isOpus").toBool());
    EXPECT_EQ(at(2).value("durationText"), "3\"");
    EXPECT_EQ(at(3).value("durationText"), "1\"");
    EXPECT_EQ(at(4).value("name"), "我");
    EXPECT_EQ(at(5).value("name"), "BG5XYZ-3");
    EXPECT_EQ(at(5).value("content"), "hi");
    EXPECT_EQ(at(5).value("timeText").toString().size(), 8);  // HH:mm:ss
}

// A card that leaves part of its text out carries the whole text, and a tap
// on it shows that; a card showing all of it, or a call's, does nothing.
TEST(RadioMiniHistory, ACardLeavingTextOutOpensTheWholeText) {
    const QString longText = QString(250, QChar(u'长'));
    const QString lines = QStringLiteral("第一行\n第二行");
    // With the call at 10, these times put the call at index 0, the cut text at 1, the short one
    // at 2 and the one with line breaks at 3.
    QVariantMap cut = text("cut", 9), short_ = text("short", 8), broken = text("lines", 7);
    cut["content"] = longText;
    broken["content"] = lines;
    const QVariantList cards = miniHistoryCards({call("call", 10, 3)}, {cut, short_, broken});
    ASSERT_EQ(cards.size(), 4);
    const auto at = [&](int i) { return cards[i].toMap(); };
    EXPECT_TRUE(at(1).value("contentCut").toBool());
    EXPECT_EQ(at(1).value("wholeContent"), longText);
    EXPECT_LE(at(1).value("content").toString().size(), miniHistoryCardTextMaxLength + 1);
    EXPECT_FALSE(at(2).value("contentCut").toBool());
    // Line breaks make one line of it, which leaves nothing out.
    EXPECT_EQ(at(3).value("content"), "第一行 第二行");
    // The cut flag isn't a comparison of content with wholeContent: the two differ here, yet only
    // by the line break turned into a space.
    EXPECT_FALSE(at(3).value("contentCut").toBool());
    EXPECT_EQ(at(3).value("wholeContent"), lines);

    // A text card opens when its content was already cut or when the caller reports it as elided
    // in display; either is enough. A call's card opens in neither case.
    const struct {
        int card;
        bool elided;
        bool opens;
    } taps[] = {{0, false, false}, {0, true, false},  // a call plays from its button only
                {1, false, true},  {2, false, false}, {2, true, true}, {3, true, true}};
    for (const auto& t : taps) EXPECT_EQ(cardOpensWholeText(at(t.card), t.elided), t.opens) << t.card << t.elided;
}

// NaN compares false with everything, so sorting on the bare dates would break the strict ordering
// std::sort requires. The expected order is the text at 6, the call at 5, then the NaN call.
TEST(RadioMiniHistory, ADateThatIsNoNumberSortsLast) {
    std::vector<MiniHistorySource> calls{{"nan", std::nan("")}, {"a", 5}};
    const auto items = miniHistoryItems(calls, {{"t", 6}});
    ASSERT_EQ(items.size(), 3u);
    EXPECT_FALSE(items[0].isVoice);
    // sourceIndex points into the item's own input list, not the merged one: "a" is second among
    // the calls, and the NaN call is first.
    EXPECT_EQ(items[1].sourceIndex, 1u);
    EXPECT_EQ(items[2].sourceIndex, 0u);
}

// ---- ring geometry

TEST(RadioRing, IntensityFromLevel) {
    EXPECT_DOUBLE_EQ(ringIntensity(0), 0.3);
    EXPECT_DOUBLE_EQ(ringIntensity(0.28), 1.0);
    EXPECT_DOUBLE_EQ(ringIntensity(-1), 0.3);
    EXPECT_DOUBLE_EQ(ringIntensity(std::nan("")), 0.3);
}

namespace {

// Starts inverted so the first value sets both ends. If nothing is ever added the ends stay at 1e9
// and -1e9, and the radius checks fail instead of passing on no samples.
struct Range {
    double lo = 1e9, hi = -1e9;
    void add(double v) {
        lo = std::min(lo, v);
        hi = std::max(hi, v);
    }
};

// The radii a circle of a frame takes over a cycle, sampled finely.
Range sweep(RingEffect effect, double amplitude, bool front, std::size_t index, bool stroked) {
    Range r;
    RingFrames frames;
    for (int i = 0; i <= 6000; ++i) {
        // Steps through six seconds in milliseconds from a time the size of a Unix timestamp. A
        // double still resolves such steps at 1.7e9; a float would not. The 260 by 260 area puts
        // the centre at 130.
        computeRingFrames(frames, effect, 220, amplitude, 260, 260, 1.7e9 + i * 0.001);
        const EffectFrame& f = front ? frames.front : frames.back;
        // Entries at or beyond circleCount don't belong to this frame, so they are left out of the
        // range.
        if (index >= f.circleCount) continue;
        const EffectCircle& c = f.circles[index];
        EXPECT_DOUBLE_EQ(c.cx, 130);
        // A line width of zero marks a filled circle, a positive one an outline.
        EXPECT_EQ(c.lineWidth > 0, stroked);
        r.add(c.radius);
    }
    return r;
}

}  // namespace

TEST(RadioRing, RadiiAtTheScreensSize) {
    const Range idle = sweep(RingEffect::idleBreath, 0, false, 0, true);
    EXPECT_NEAR(idle.lo, 110, 0.01);
    EXPECT_NEAR(idle.hi, 113.3, 0.01);

    Range ripples;
    for (std::size_t k = 0; k < 3; ++k) {
        const Range r = sweep(RingEffect::rxRipple, 0.5, false, k, true);
        ripples.add(r.lo);
        ripples.add(r.hi);
    }
    EXPECT_NEAR(ripples.lo, 93.5, 0.1);
    EXPECT_NEAR(ripples.hi, 154, 0.1);

    const Range glow = sweep(RingEffect::txPulse, 0, false, 1, false);
    EXPECT_NEAR(glow.hi, 0.59 * 220 * 1.1, 0.01);  // 142.78
    const Range inner = sweep(RingEffect::txPulse, 0, false, 0, false);
    EXPECT_NEAR(inner.lo, 104.5, 0.01);
    const Range rim = sweep(RingEffect::txPulse, 0, false, 2, true);
    // Equal low and high ends mean the transmit rim stands still while the two filled circles
    // behind it, indexes 0 and 1, are tested for their extremes.
    EXPECT_DOUBLE_EQ(rim.lo, 110);
    EXPECT_DOUBLE_EQ(rim.hi, 110);

    const Range duplexRim = sweep(RingEffect::fullDuplex, 0, false, 2, true);
    EXPECT_DOUBLE_EQ(duplexRim.lo, 115.5);
    Range duplexRipples;
    for (std::size_t k = 0; k < 3; ++k) {
        const Range r = sweep(RingEffect::fullDuplex, 0, true, k, true);
        duplexRipples.add(r.lo);
        duplexRipples.add(r.hi);
    }
    // In full duplex the ripples are the receive ones at nine tenths: 93.5 becomes 84.15 and 154
    // becomes 138.6. They are read from the front frame, while the rim at 1.05 times the base sits
    // in the back one.
    EXPECT_NEAR(duplexRipples.lo, 84.15, 0.1);
    EXPECT_NEAR(duplexRipples.hi, 138.6, 0.1);
}

TEST(RadioRing, DuplexPulseIgnoresTheLevelAndRipplesFollowIt) {
    RingFrames quiet, loud;
    // Both frames use the same instant, so any difference between them comes from the level alone.
    const double t = 1.7e9 + 0.4;
    computeRingFrames(quiet, RingEffect::fullDuplex, 220, 0, 260, 260, t);
    computeRingFrames(loud, RingEffect::fullDuplex, 220, 1, 260, 260, t);
    for (std::size_t i = 0; i < quiet.back.circleCount; ++i) {
        EXPECT_DOUBLE_EQ(quiet.back.circles[i].opacity, loud.back.circles[i].opacity) << i;
        EXPECT_DOUBLE_EQ(quiet.back.circles[i].lineWidth, loud.back.circles[i].lineWidth) << i;
    }
    ASSERT_EQ(quiet.front.circleCount, 3u);
    // Opacity scales with the intensity, which is 0.3 at level 0 and 1 at level 1. The ratio
    // cancels whatever fade the ripple has at this instant.
    EXPECT_NEAR(loud.front.circles[0].opacity / quiet.front.circles[0].opacity, 1 / 0.3, 1e-9);
    // A single-state ring has nothing in front.
    computeRingFrames(quiet, RingEffect::txPulse, 220, 0, 260, 260, t);
    // The frame object is reused and held three front circles from the duplex call, so this also
    // shows that computing a new effect resets the old count.
    EXPECT_EQ(quiet.front.circleCount, 0u);
    EXPECT_EQ(quiet.back.circleCount, 3u);
}
