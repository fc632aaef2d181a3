// The QML-facing objects: the talk button's signals and the stored
// appearance choices of the pickers.

#include <gtest/gtest.h>

#include <QSignalSpy>
#include <QTemporaryDir>

#include "Veltrano/Voice/AppearanceChoice.h"
#include "Veltrano/Voice/TalkButton.h"

using namespace ptt;
using namespace ptt::voice;

TEST(TalkButton, RequestsTalkingAndAnnouncesTheLatch) {
    double now = 0;
    TalkButton button([&] { return now; });
    QSignalSpy starts(&button, &TalkButton::talkStartRequested);
    QSignalSpy stops(&button, &TalkButton::talkStopRequested);
    QSignalSpy latch(&button, &TalkButton::toggleLockedChanged);
    button.setConnected(true);

    button.touchDown();
    EXPECT_EQ(starts.count(), 1);
    button.setTalking(true);
    now = 0.2;
    button.touchUp();
    EXPECT_TRUE(button.isToggleLocked());
    EXPECT_EQ(latch.count(), 1);
    now = 4;
    button.touchDown();
    EXPECT_EQ(stops.count(), 1);
    EXPECT_FALSE(button.isToggleLocked());
    EXPECT_EQ(latch.count(), 2);
    button.touchMoved();
    button.touchUp();
    EXPECT_EQ(starts.count(), 1);
    EXPECT_EQ(stops.count(), 1);

    // Talking ending elsewhere clears a latch and says so.
    button.touchDown();
    now = 4.1;
    button.touchUp();
    EXPECT_TRUE(button.isToggleLocked());
    button.setTalking(false);
    EXPECT_FALSE(button.isToggleLocked());
    EXPECT_EQ(latch.count(), 4);
}

TEST(TalkButton, MeasuresPressesOnItsOwnClock) {
    TalkButton button;
    QSignalSpy stops(&button, &TalkButton::talkStopRequested);
    button.setConnected(true);
    button.setTalking(true);
    button.touchDown();
    button.touchUp();  // at once: a tap, which latches
    EXPECT_TRUE(button.isToggleLocked());
    EXPECT_EQ(stops.count(), 0);
}

TEST(AppearanceChoice, WritesAtOnceAndFallsBackOnUnknownTexts) {
    QTemporaryDir dir;
    const QString file = dir.filePath("settings.conf");
    UserDefaults defaults(file);
    struct Row {
        AppearanceChoice::Kind kind;
        const char* key;
        const char* defaultValue;
        int defaultRow;
        const char* chosen;
        int chosenRow;
        const char* fallback;
    };
    const Row rows[] = {
        {AppearanceChoice::Kind::effect, "ptt_effect_type", "ripple", 0, "particle", 3, "ripple"},
        {AppearanceChoice::Kind::spectrumStyle, "ptt_spectrum_style", "symmetric", 3, "compact", 5, "standard"},
        {AppearanceChoice::Kind::voiceStyle, "ptt_voice_ui_style", "radio", 1, "yaesu", 2, "classic"},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.key);
        AppearanceChoice choice(r.kind, defaults);
        QSignalSpy changed(&choice, &AppearanceChoice::valueChanged);
        // Nothing stored: the default is bound and selected, and nothing is written.
        EXPECT_EQ(choice.value(), QString::fromLatin1(r.defaultValue));
        EXPECT_EQ(choice.selectedRow(), r.defaultRow);
        EXPECT_FALSE(defaults.contains(QString::fromLatin1(r.key)));

        choice.select(QString::fromLatin1(r.chosen));
        EXPECT_EQ(changed.count(), 1);
        EXPECT_EQ(choice.selectedRow(), r.chosenRow);
        // Written through to the file at once: a second store reads it.
        EXPECT_EQ(UserDefaults(file).string(QString::fromLatin1(r.key)), QString::fromLatin1(r.chosen));

        // A stored text naming no case selects no row and previews the fallback;
        // reading never rewrites it.
        defaults.set(QString::fromLatin1(r.key), QStringLiteral("Bogus"));
        EXPECT_EQ(choice.selectedRow(), -1);
        EXPECT_EQ(choice.effectiveValue(), QString::fromLatin1(r.fallback));
        EXPECT_EQ(defaults.string(QString::fromLatin1(r.key)), QStringLiteral("Bogus"));
        defaults.set(QString::fromLatin1(r.key), QString());
        EXPECT_EQ(choice.selectedRow(), -1);
        EXPECT_EQ(choice.effectiveValue(), QString::fromLatin1(r.fallback));
    }
}
