// The talk button's state table, driven by scripts of touches and view-model
// reports, against a fake that records what the button asked for.

#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "Veltrano/Voice/TalkButtonController.h"

using namespace ptt::voice;

namespace {

// Requests are kept in the order the button makes them, so comparing the log catches a wrong
// order, a doubled request or an extra one, not just a missing one.
struct RecordingActions : TalkActions {
    std::vector<std::string> log;
    void startTalking() override { log.push_back("start"); }
    void stopTalking() override { log.push_back("stop"); }
};

struct Fixture {
    // The actions and the clock value stand before the button because members are initialised in
    // declaration order and the button's initialiser takes both.
    RecordingActions actions;
    double now = 0;
    // The clock reads the fixture's own time through the captured pointer whenever it is called,
    // so a copied fixture would have a button still reading the first one's time.
    TalkButtonController button{actions, [this] { return now; }};
    // The button starts connected; a script that needs the other case begins with "offline".
    Fixture() { button.setConnected(true); }

    // Words: "down@T", "up@T", "move", "cancel@T", "talk", "idle" (talking ends),
    // "offline", "online".
    void run(const std::string& script) {
        std::istringstream words(script);
        std::string w;
        while (words >> w) {
            const auto at = w.find('@');
            const std::string verb = w.substr(0, at);
            if (at != std::string::npos) now = std::stod(w.substr(at + 1));
            if (verb == "down") button.touchDown();
            else if (verb == "up") button.touchUp();
            else if (verb == "cancel") button.touchCancelled();
            else if (verb == "move") button.touchMoved();
            else if (verb == "talk") button.setTalking(true);
            else if (verb == "idle") button.setTalking(false);
            else if (verb == "offline") button.setConnected(false);
            else if (verb == "online") button.setConnected(true);
            else ADD_FAILURE() << "unknown word " << w;
        }
    }
    // Joins the log with single spaces, as in "start stop"; no requests give an empty string,
    // which the rows that must do nothing expect.
    std::string calls() const {
        std::string s;
        for (const auto& c : actions.log) s += (s.empty() ? "" : " ") + c;
        return s;
    }
};

// The calls are the whole log of the script, while the latch is looked at only after its last
// word.
struct Scenario {
    const char* name;
    const char* script;
    const char* calls;
    bool latchedAfter;
};

}  // namespace

TEST(TalkButtonController, FollowsTheStateTable) {
    // The rows pin the border at 0.5 s: a lift at 0.49 latches and sends no stop, a lift at 0.5
    // stops. A clock going from 5 to 4 gives -1 s, which is below the border and so a tap.
    const Scenario scenarios[] = {
        {"hold talks while held", "down@0 talk up@1.2", "start stop", false},
        {"a hold of exactly 0.5 s is a hold", "down@0 talk up@0.5", "start stop", false},
        {"a tap while talking latches", "down@0 talk up@0.49", "start", true},
        {"the next press ends a latch at once", "down@0 talk up@0.2 down@9", "start stop", false},
        {"the lift of the unlatching press does nothing", "down@0 talk up@0.2 down@9 up@9.1", "start stop", false},
        {"a long unlatching press still only stops once", "down@0 talk up@0.2 down@9 up@20", "start stop", false},
        {"not connected: nothing starts, the lift does nothing", "offline down@0 up@1", "", false},
        {"not connected: a short tap does nothing either", "offline down@0 up@0.1", "", false},
        {"press on a transmission started elsewhere, held", "talk down@0 up@0.7", "stop", false},
        {"press on a transmission started elsewhere, tapped", "talk down@0 up@0.1", "", true},
        {"the transmission ending elsewhere clears the latch", "down@0 talk up@0.1 idle", "start", false},
        {"after a cleared latch the next press starts anew", "down@0 talk up@0.1 idle down@5", "start start", false},
        {"becoming talking while latched changes nothing", "down@0 talk up@0.1 talk", "start", true},
        {"a second finger while one is down is ignored", "down@0 down@0.1 talk up@0.2", "start", true},
        {"a cancelled touch after a hold ends the transmission", "down@0 talk cancel@2", "start stop", false},
        {"a clock that goes back makes a tap", "down@5 talk up@4", "start", true},
    };
    for (const Scenario& s : scenarios) {
        SCOPED_TRACE(s.name);
        // Each row gets a new fixture, so no latch, clock time or logged request carries over from
        // the row before.
        Fixture f;
        f.run(s.script);
        EXPECT_EQ(f.calls(), s.calls);
        EXPECT_EQ(f.button.isToggleLocked(), s.latchedAfter);
    }
}

// The view model reports talking only after its start has gone through; the
// button must not lose a release or a latch to that delay, and must not be
// left unable to start after a start that failed.
TEST(TalkButtonController, CopesWithTheDelayBeforeTalkingIsReported) {
    const Scenario scenarios[] = {
        {"a hold released before talking is reported still ends it", "down@0 up@0.8", "start stop", false},
        {"that release reaches the view model even if talking follows", "down@0 up@0.8 talk", "start stop", false},
        {"a tap released before talking is reported latches once it is", "down@0 up@0.1 talk", "start", true},
        {"so the next press ends that transmission", "down@0 up@0.1 talk down@3 up@3.1", "start stop", false},
        {"a failed start (never talking) leaves the next press able to start", "down@0 up@0.1 down@2",
         "start start", false},
        {"a failed hold leaves the next press able to start", "down@0 up@0.8 down@2", "start stop start", false},
        {"a new press drops the pending latch of a failed tap", "down@0 up@0.1 down@2 up@2.7 talk",
         "start start stop", false},
        {"a lost connection before the press starts nothing", "down@0 up@0.1 offline down@2 up@2.1", "start",
         false},
    };
    for (const Scenario& s : scenarios) {
        SCOPED_TRACE(s.name);
        Fixture f;
        f.run(s.script);
        EXPECT_EQ(f.calls(), s.calls);
        EXPECT_EQ(f.button.isToggleLocked(), s.latchedAfter);
    }
}

// The talk ends while the unlatching finger is still down, leaving the button neither talking nor
// latched. A movement taken for a new touch would then log a second start.
TEST(TalkButtonController, MovementOfTheUnlatchingFingerStartsNothing) {
    Fixture f;
    f.run("down@0 talk up@0.1 down@4 idle move move move");
    EXPECT_EQ(f.calls(), "start stop");
    // The finger is still down here, yet its touch does not count as a press.
    EXPECT_FALSE(f.button.isPressTracked());
    f.run("up@6");
    // The log is cumulative, so the same string as before shows that the lift added nothing.
    EXPECT_EQ(f.calls(), "start stop");
    // The next touch is a press again.
    f.run("down@8");
    EXPECT_EQ(f.calls(), "start stop start");
}

TEST(TalkButtonController, MovementDuringAPressKeepsItsStartTime) {
    Fixture f;
    // The lift comes 0.6 s after the touch but only 0.15 s after the last movement; timed from
    // that movement it would be a tap and the stop would be missing.
    f.run("down@0 talk move@0.4 move@0.45 up@0.6");
    // Judged from the touch, not the last movement: a hold.
    EXPECT_EQ(f.calls(), "start stop");
}

TEST(TalkButtonColors, FollowTheDisplayState) {
    struct Row {
        bool talking, speaker, opus;
        ColorName border, icon, effect;
        double fillTop, fillBottom, scale;
        bool effectShown;
    };
    // Talking outranks a speaker: the last two rows differ only in that flag and look the same.
    // When idle the codec changes just the effect colour, which is not shown then.
    const Row rows[] = {
        {false, false, false, ColorName::blue, ColorName::blue, ColorName::green, 0.1, 0.2, 1.0, false},
        {false, false, true, ColorName::blue, ColorName::blue, ColorName::purple, 0.1, 0.2, 1.0, false},
        {false, true, false, ColorName::green, ColorName::green, ColorName::green, 0.2, 0.35, 1.0, true},
        {false, true, true, ColorName::purple, ColorName::purple, ColorName::purple, 0.2, 0.35, 1.0, true},
        {true, false, true, ColorName::red, ColorName::white, ColorName::red, 0.2, 0.35, 1.08, true},
        {true, true, true, ColorName::red, ColorName::white, ColorName::red, 0.2, 0.35, 1.08, true},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(testing::Message() << r.talking << r.speaker << r.opus);
        const TalkButtonColors c = talkButtonColors(r.talking, r.speaker, r.opus);
        EXPECT_EQ(c.border.name, r.border);
        EXPECT_EQ(c.icon.name, r.icon);
        EXPECT_EQ(c.effect.name, r.effect);
        // The top fill shares the border's colour and differs from it by its opacity, so the row
        // needs no colour of its own for it.
        EXPECT_EQ(c.fillTop.name, r.border);
        EXPECT_DOUBLE_EQ(c.fillTop.opacity, r.fillTop);
        EXPECT_DOUBLE_EQ(c.fillBottom.opacity, r.fillBottom);
        EXPECT_DOUBLE_EQ(c.scale, r.scale);
        EXPECT_EQ(c.showsEffect, r.effectShown);
    }
}
