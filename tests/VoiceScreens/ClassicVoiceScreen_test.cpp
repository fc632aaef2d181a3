// The classic voice screen over the view model with scripted services: the
// merged history, taps, the multi-select toolbar, the long-press menus,
// the enlarged talk button, sending, the error line, the volume popovers
// and the appearance pickers. Screenshots go to build/<preset>/screenshots.
#include <gtest/gtest.h>

#include "Veltrano/Seams/FrameGate.h"

#include <QFontMetricsF>
#include <QHash>
#include <QSettings>
#include <climits>
#include <algorithm>
#include <functional>
#include <QSignalSpy>

#include "Veltrano/support/ViewModelFixture.h"
#include "VoiceScreens/VoiceScreenHarness.h"
#include "Veltrano/History/TextBounds.h"
#include "Veltrano/Voice/VoiceControls.h"
#include "Veltrano/Voice/VoiceHistory.h"
#include "Veltrano/Voice/VoiceHistoryModel.h"
#include "support/qt/PTTViewModelTestAccess.h"

using namespace ptt;
using namespace ptt::test;

namespace {

CallRecord call(const std::string& callSign, double start, double seconds, bool isSelf = false,
                AudioCodec codec = AudioCodec::g711) {
    return CallRecord(callSign, 1, start, start + seconds, isSelf, Bytes(8000, 0xD5), 0, codec);
}

TextMessage text(const std::string& sender, double at, const std::string& content, bool isSelf = false) {
    return TextMessage(sender, 2, content, at, isSelf, 0);
}

class ClassicVoiceScreen : public ViewModelFixture {
protected:
    RecordingVoiceActions actions;
    std::unique_ptr<screens::AppSettings> settings;
    std::unique_ptr<VoiceScreenView> screen;

    void SetUp() override {
        start();
        settings = std::make_unique<screens::AppSettings>(paths.settingsFile);
        settings->setVoiceUIStyle("classic");
    }
    void show(QSize size = QSize(390, 844)) {
        screen = std::make_unique<VoiceScreenView>(*vm, *settings, &actions, size);
        ASSERT_TRUE(screen->load());
    }
    void TearDown() override {
        screen.reset();
        vm.reset();
    }
    voice::VoiceHistoryModel& history() { return *screen->tab().history(); }
    void connectLink() {
        voice->raiseState(PTTServiceState::connected());
        settle();
    }
    // Adds calls and texts the way the services deliver them.
    void addHistory() {
        voice->raiseCallEnded(call("BG1AA", 1000.0, 4.2));
        voice->raiseCallEnded(call("BG7ME", 1010.0, 12, true, AudioCodec::opus));
        voice->raiseText(text("BG2BB", 1000.0, "同一秒的消息"));
        voice->raiseText(text("BG1AA", 990.0, "最早的消息"));
        voice->raiseText(text("BG7ME", 1020.0, "收到，谢谢", true));
        settle();
        // The screens hear of received texts once the frame is over; rows
        // come in where they belong and the list scrolls to the newest.
        clock->advance(FrameGate::defaultFrame);
        settle();
        if (screen) screen->settle(10);
    }
    QString idAt(int row) { return history().entryIdAt(row); }
    // Picks an item of an open menu the way a person does: once the menu
    // has been there a moment (a press sooner is not taken as a choice).
    void choose(const char* menu, const char* item) {
        clock->advance(std::chrono::milliseconds(voice::menuSettleMs));
        screen->clickWithin(QLatin1String(menu), QLatin1String(item));
    }
};

TEST_F(ClassicVoiceScreen, HistoryIsMergedAscendingWithCallsFirstOnTies) {
    show();
    addHistory();
    screen->settle();
    ASSERT_EQ(history().count(), 5);
    const auto role = [&](int row, int r) { return history().data(history().index(row), r); };
    using M = voice::VoiceHistoryModel;
    EXPECT_EQ(role(0, M::ContentRole).toString(), "最早的消息");
    EXPECT_TRUE(role(1, M::IsVoiceRole).toBool());  // the call at 1000 before the text at 1000
    EXPECT_EQ(role(1, M::StationRole).toString(), "BG1AA-1");
    EXPECT_EQ(role(1, M::DurationTextRole).toString(), "5\"");
    EXPECT_EQ(role(2, M::ContentRole).toString(), "同一秒的消息");
    EXPECT_TRUE(role(3, M::IsVoiceRole).toBool());
    EXPECT_EQ(role(3, M::StationRole).toString(), "");
    EXPECT_EQ(role(4, M::ContentRole).toString(), "收到，谢谢");
    // Rows are drawn for each entry.
    EXPECT_TRUE(screen->showing("bubble_" + idAt(1)));
    EXPECT_TRUE(screen->showing("textBubble_" + idAt(4)));

    // A blocked station disappears with all its items; own items stay.
    vm->history()->blockUser("BG1AA");
    settle();
    EXPECT_EQ(history().count(), 3);
    EXPECT_TRUE(screen->screenshot("classic-history"));
}

// Own entries are the signed-in account's: after another account signs in on
// this profile, the first one's turns and texts show its station instead of
// "我" and its menu offers report and block.
TEST_F(ClassicVoiceScreen, OwnEntriesOfAnotherAccountShowTheirStation) {
    PTTViewModelTestAccess::setCallSignAndNotify(*vm, QStringLiteral("BG7ME"));
    show();
    addHistory();
    using M = voice::VoiceHistoryModel;
    const auto row = [&](int r, int role) { return history().data(history().index(r), role); };
    ASSERT_TRUE(row(3, M::IsSelfRole).toBool());  // BG7ME's own call
    ASSERT_TRUE(row(4, M::IsSelfRole).toBool());  // BG7ME's own text
    PTTViewModelTestAccess::setCallSignAndNotify(*vm, QStringLiteral("BD4NEW"));
    screen->settle();
    EXPECT_FALSE(row(3, M::IsSelfRole).toBool());
    EXPECT_EQ(row(3, M::StationRole).toString(), "BG7ME-1");
    EXPECT_FALSE(row(4, M::IsSelfRole).toBool());
    EXPECT_EQ(row(4, M::StationRole).toString(), "BG7ME-2");
    screen->rightClick("textBubble_" + idAt(4));
    ASSERT_TRUE(screen->tab().textMenuOpen());
    EXPECT_FALSE(screen->tab().textMenuIsSelf());
    QTest::keyClick(&screen->view, Qt::Key_Escape);
    screen->settle();
    EXPECT_TRUE(screen->screenshot("classic-another-account"));
    PTTViewModelTestAccess::setCallSignAndNotify(*vm, QStringLiteral("bg7me"));
    screen->settle();
    EXPECT_TRUE(row(4, M::IsSelfRole).toBool());
}

TEST_F(ClassicVoiceScreen, TapPlaysOrStopsACallAndTextsIgnoreTaps) {
    show();
    addHistory();
    const QString callId = idAt(1);
    screen->click("bubble_" + callId);
    EXPECT_EQ(vm->history()->playingRecordIdText(), callId);
    EXPECT_TRUE(history().data(history().index(1), voice::VoiceHistoryModel::IsPlayingRole).toBool());
    EXPECT_EQ(voice->calls().playedRecords.size(), 1u);
    screen->click("bubble_" + callId);
    EXPECT_TRUE(vm->history()->playingRecordIdText().isEmpty());
    screen->click("textBubble_" + idAt(2));
    EXPECT_TRUE(vm->history()->playingRecordIdText().isEmpty());
    EXPECT_FALSE(vm->history()->isMultiSelectMode());
}

// A text of three lines and one of 10,000 (cut where it arrived) keep to
// their rows: a bubble shows six lines at most, the last elided, draws
// nothing outside itself, and the rows stay apart. A tap on a bubble that
// leaves text out shows the whole text in a scrolling sheet, which Escape
// closes; a bubble that shows all of its text ignores taps.
TEST_F(ClassicVoiceScreen, TextsOfManyLinesKeepToTheirRowsAndATapShowsThemWhole) {
    std::string many;
    for (int i = 0; i < 10000; ++i) many += "第" + std::to_string(i) + "行 line " + std::to_string(i) + "\n";
    many += "end";
    for (const QSize size : {QSize(390, 844), QSize(1280, 800)}) {
        SCOPED_TRACE(size.width());
        vm->history()->clearAllHistory();
        show(size);
        voice->raiseText(text("BG1AA", 1000.0, "上一条消息"));
        voice->raiseText(text("BG2BB", 1001.0, "第一行\nSecond line ✓\nТретья строка 🙂"));
        voice->raiseText(text("BG3CC", 1002.0, many));
        voice->raiseText(text("BG4DD", 1003.0, "下一条消息"));
        settle();
        clock->advance(FrameGate::defaultFrame);
        settle();
        screen->settle(10);
        ASSERT_EQ(history().count(), 4);
        QList<QQuickItem*> rows;
        for (int row = 0; row < 4; ++row) rows.push_back(screen->quickItem("historyRow_" + idAt(row)));
        for (int row = 0; row < 4; ++row) {
            SCOPED_TRACE(row);
            QQuickItem* bubble = screen->quickItem("textBubble_" + idAt(row));
            QQuickItem* label = screen->within("textBubble_" + idAt(row), "textBubbleLabel");
            ASSERT_TRUE(rows[row] && bubble && label);
            EXPECT_LE(label->property("lineCount").toInt(), voice::textBubbleMaxLines);
            EXPECT_TRUE(label->clip());
            // The label lies within its bubble, the bubble within its row,
            // and the next row starts below this one.
            const QRectF rowRect = rows[row]->mapRectToScene(QRectF(0, 0, rows[row]->width(), rows[row]->height()));
            const QRectF bubbleRect = bubble->mapRectToScene(QRectF(0, 0, bubble->width(), bubble->height()));
            const QRectF labelRect = label->mapRectToScene(QRectF(0, 0, label->width(), label->height()));
            EXPECT_TRUE(bubbleRect.adjusted(-0.5, -0.5, 0.5, 0.5).contains(labelRect));
            EXPECT_TRUE(rowRect.adjusted(-0.5, -0.5, 0.5, 0.5).contains(bubbleRect));
            EXPECT_LE(label->implicitHeight(), label->height() + 0.5);
            if (row + 1 < 4) {
                const QRectF next = rows[row + 1]->mapRectToScene(QRectF(0, 0, rows[row + 1]->width(), rows[row + 1]->height()));
                EXPECT_LE(rowRect.bottom(), next.top() + 0.5);
            }
        }
        QQuickItem* three = screen->within("textBubble_" + idAt(1), "textBubbleLabel");
        QQuickItem* tenThousand = screen->within("textBubble_" + idAt(2), "textBubbleLabel");
        EXPECT_EQ(three->property("lineCount").toInt(), 3);
        EXPECT_FALSE(three->property("truncated").toBool());
        EXPECT_EQ(tenThousand->property("lineCount").toInt(), voice::textBubbleMaxLines);
        const QString tag = size.width() == 390 ? QStringLiteral("phone") : QStringLiteral("desktop");
        EXPECT_TRUE(screen->screenshot("classic-texts-three-and-10000-lines-" + tag));

        // A bubble showing all of its text ignores a tap.
        screen->click("textBubble_" + idAt(1));
        EXPECT_FALSE(screen->tab().fullTextShown());
        // The cut one opens whole, in a scrolling area.
        screen->click("textBubble_" + idAt(2));
        ASSERT_TRUE(screen->tab().fullTextShown());
        const auto sheetShown = [&] { return screen->item("fullTextSheet")->property("opened").toBool(); };
        EXPECT_TRUE(sheetShown());
        EXPECT_EQ(screen->tab().fullTextStation(), "BG3CC-2");
        const QString whole = QString::fromStdString(vm->textMessages()[1].content());
        ASSERT_TRUE(whole.endsWith(receivedTextCutMark()));
        EXPECT_EQ(screen->item("fullTextBody")->property("text").toString(),
                  whole.chopped(receivedTextCutMark().size()) + shownCutMark());
        QQuickItem* area = screen->quickItem("fullTextArea");
        ASSERT_NE(area, nullptr);
        EXPECT_GT(area->property("contentHeight").toDouble(), area->height());
        // The popup's own item, which holds its content.
        QQuickItem* sheet = screen->item("fullTextSheet")->property("contentItem").value<QQuickItem*>()->parentItem();
        ASSERT_NE(sheet, nullptr);
        const QRectF sheetRect = sheet->mapRectToScene(QRectF(0, 0, sheet->width(), sheet->height()));
        EXPECT_TRUE(QRectF(0, 0, size.width(), size.height()).contains(sheetRect));
        EXPECT_TRUE(screen->screenshot("classic-full-text-" + tag));
        QTest::keyClick(&screen->view, Qt::Key_Escape);
        screen->settle();
        EXPECT_FALSE(screen->tab().fullTextShown());
        EXPECT_FALSE(screen->item("fullTextSheet")->property("visible").toBool());
        // It opens again, and its close button closes it too.
        screen->click("textBubble_" + idAt(2));
        screen->settle(10);
        EXPECT_TRUE(sheetShown());
        screen->click("fullTextClose");
        EXPECT_FALSE(screen->tab().fullTextShown());
        // In multi-select mode a tap selects, whatever the bubble shows.
        vm->history()->setIsMultiSelectMode(true);
        screen->click("textBubble_" + idAt(2));
        EXPECT_FALSE(screen->tab().fullTextShown());
        EXPECT_TRUE(vm->history()->selectedRecordIds().contains(idAt(2)));
        vm->history()->setIsMultiSelectMode(false);
        vm->history()->setSelectedRecordIds({});
        screen.reset();
    }
}

// A bubble of several lines is as wide as its widest line (within a few
// pixels of what the font measures), not as its text laid out on one line;
// a text that wraps fills the widest a bubble may be. Own and other
// stations' bubbles, at phone and desktop size.
TEST_F(ClassicVoiceScreen, ABubbleOfSeveralLinesIsAsWideAsItsWidestLine) {
    const QStringList lines{"Line one of three: antenna up", "Line two: signal 59", "Line three: 73 de DEMOA"};
    const std::string threeLines = lines.join(QLatin1Char('\n')).toStdString();
    std::string wrapping;
    for (int i = 0; i < 40; ++i) wrapping += "QSL 73 ";
    for (const QSize size : {QSize(1280, 800), QSize(390, 844)}) {
        SCOPED_TRACE(size.width());
        vm->history()->clearAllHistory();
        show(size);
        voice->raiseText(text("DEMOA", 1000.0, threeLines));
        voice->raiseText(text("BG7ME", 1001.0, threeLines, true));
        voice->raiseText(text("DEMOB", 1002.0, "73"));
        voice->raiseText(text("DEMOC", 1003.0, wrapping));
        settle();
        clock->advance(FrameGate::defaultFrame);
        settle();
        screen->settle(10);
        ASSERT_EQ(history().count(), 4);
        const double maxWidth = screen->quickItem("historyList")->width() * 0.7;
        const auto widthOf = [&](int row) { return screen->quickItem("textBubble_" + idAt(row))->width(); };
        const auto label = [&](int row) { return screen->within("textBubble_" + idAt(row), "textBubbleLabel"); };
        const QFontMetricsF metrics(label(0)->property("font").value<QFont>());
        double widest = 0;
        for (const QString& line : lines) widest = std::max(widest, metrics.horizontalAdvance(line));
        ASSERT_LT(widest + 28, maxWidth) << "the three lines fit side by side";
        for (int row : {0, 1}) {
            SCOPED_TRACE(row);
            EXPECT_NEAR(widthOf(row), widest + 28, 3);
            EXPECT_EQ(label(row)->property("lineCount").toInt(), 3) << "no line wraps again";
        }
        EXPECT_NEAR(widthOf(2), metrics.horizontalAdvance("73") + 28, 3);
        // A text that wraps: its lines fill the bubble up to the last word.
        EXPECT_LE(widthOf(3), maxWidth + 0.5);
        EXPECT_GT(widthOf(3), maxWidth - metrics.horizontalAdvance("QSL 73 ") - 1);
        EXPECT_GT(label(3)->property("lineCount").toInt(), 1);
        const QString tag = size.width() == 390 ? QStringLiteral("phone") : QStringLiteral("desktop");
        EXPECT_TRUE(screen->screenshot("classic-bubble-widths-" + tag));
        screen.reset();
    }
}

// A press on the menu within a moment of its opening was aimed at what lay
// there before, or belongs to the gesture that opened it: it chooses
// nothing (deletes nothing), closes the menu and goes on to what lies under
// it. Once the menu has been there a moment its items work.
TEST_F(ClassicVoiceScreen, APressOnTheMenuRightAfterItOpenedChoosesNothing) {
    show();
    addHistory();
    const QString id = idAt(2);
    for (const char* item : {"menuItem_delete", "menuItem_block", "menuItem_multiSelect", "menuItem_report"}) {
        SCOPED_TRACE(item);
        screen->rightClick("textBubble_" + id);
        ASSERT_TRUE(screen->tab().textMenuOpen());
        clock->advance(std::chrono::milliseconds(voice::menuSettleMs - 1));
        screen->clickWithin("textMenu", item);
        EXPECT_FALSE(screen->tab().textMenuOpen());
        EXPECT_FALSE(screen->showing("textMenu"));
        EXPECT_EQ(history().count(), 5);
        EXPECT_TRUE(vm->history()->blockedCallsigns().isEmpty());
        EXPECT_FALSE(vm->history()->isMultiSelectMode());
        EXPECT_FALSE(screen->tab().reportSheetShown());
        vm->history()->stopPlayback();
    }
    screen->longPress("textBubble_" + id);
    choose("textMenu", "menuItem_delete");
    EXPECT_EQ(history().count(), 4);
    EXPECT_FALSE(screen->tab().textMenuOpen());
}

// Where, in a grab of the window, `rect` differs between two grabs, and
// where the later one has ink on those rows: the columns of each, or an
// empty range. Ink is anything but the rect's background (its most common
// colour in the later grab).
struct InkColumns {
    int changedFrom = INT_MAX, changedTo = -1;  // columns that changed
    int inkTo = -1;                              // the rightmost ink left after the change
    int top = INT_MAX, bottom = -1;              // rows that changed
};
InkColumns inkColumns(const QImage& before, const QImage& after, const QRect& rect) {
    InkColumns c;
    for (int y = rect.top(); y <= rect.bottom(); ++y)
        for (int x = rect.left(); x <= rect.right(); ++x)
            if (before.pixel(x, y) != after.pixel(x, y)) {
                c.changedFrom = std::min(c.changedFrom, x), c.changedTo = std::max(c.changedTo, x);
                c.top = std::min(c.top, y), c.bottom = std::max(c.bottom, y);
            }
    QHash<QRgb, int> colours;
    for (int y = rect.top(); y <= rect.bottom(); ++y)
        for (int x = rect.left(); x <= rect.right(); ++x) ++colours[after.pixel(x, y)];
    QRgb background = 0;
    for (auto it = colours.cbegin(); it != colours.cend(); ++it)
        if (it.value() > colours.value(background)) background = it.key();
    for (int y = std::max(c.top, rect.top()); y <= c.bottom; ++y)
        for (int x = rect.left(); x <= rect.right(); ++x)
            if (after.pixel(x, y) != background) c.inkTo = std::max(c.inkTo, x);
    return c;
}

// A station's text written right to left, or turned round by an override
// (the tester's cases), moves none of the app's words: the row keeps the
// station's name as it is, the cut mark stays at the end of the sheet's
// last line (seen in the rendered window: where the mark is drawn lies
// right of every letter of its line), controls and overrides never reach
// a row.
TEST_F(ClassicVoiceScreen, AStationsTextMovesNoneOfTheAppsWords) {
    const std::string RLO = "\u202E", PDF = "\u202C";
    std::string lines;
    for (int i = 0; i < 250; ++i) lines += "שלום עולם\n";
    const std::string turned = "x" + RLO + lines;
    const QChar FSI(0x2068), PDI(0x2069);
    for (const QSize size : {QSize(390, 844), QSize(1280, 800)}) {
        SCOPED_TRACE(size.width());
        vm->history()->clearAllHistory();
        show(size);
        voice->raiseText(TextMessage("BG1AA", 1, "file " + RLO + "gnp.exe" + PDF + " ok", 1000.0, false, 0));
        voice->raiseText(TextMessage("B\x1bG", 2, "bell\x07 and escape\x1b[1m", 1001.0, false, 0));
        voice->raiseText(TextMessage("BG2BB", 3, "مرحبا بالعالم " + RLO + "73", 1002.0, false, 0));
        voice->raiseText(TextMessage("BG3CC", 4, turned, 1003.0, false, 0));
        voice->raiseText(TextMessage("BG4DD", 5, lines, 1004.0, false, 0));
        settle();
        clock->advance(FrameGate::defaultFrame);
        settle();
        screen->settle(10);
        ASSERT_EQ(history().count(), 5);
        using M = voice::VoiceHistoryModel;
        const auto role = [&](int row, int r) { return history().data(history().index(row), r).toString(); };
        EXPECT_EQ(role(0, M::ContentRole), "file gnp.exe ok");
        EXPECT_EQ(role(1, M::ContentRole), "bell and escape[1m");
        EXPECT_EQ(role(1, M::StationRole), QStringLiteral("B\u2770U+001B\u2771G-2")) << "an odd call sign looks odd";
        EXPECT_EQ(role(2, M::ContentRole), QStringLiteral("مرحبا بالعالم 73"));
        const QString bubble = role(3, M::ContentRole);
        EXPECT_TRUE(bubble.startsWith(FSI + QStringLiteral("xשלום עולם\n"))) << bubble.left(20).toStdString();
        EXPECT_TRUE(bubble.endsWith(QString(PDI) + QChar(0x2026)));
        const QString tag = size.width() == 390 ? QStringLiteral("phone") : QStringLiteral("desktop");
        EXPECT_TRUE(screen->screenshot("classic-peer-direction-" + tag));

        const QString mark = shownCutMark();
        screen->click("textBubble_" + idAt(3));
        ASSERT_TRUE(screen->tab().fullTextShown());
        EXPECT_TRUE(screen->tab().fullTextContent().endsWith(PDI + mark));
        EXPECT_FALSE(screen->tab().fullTextContent().contains(QChar(0x202E)));
        QTest::keyClick(&screen->view, Qt::Key_Escape);
        screen->settle();

        // A text of right-to-left lines, cut: the sheet's paragraph would
        // read right to left and end, on the left, with the mark.
        screen->click("textBubble_" + idAt(4));
        ASSERT_TRUE(screen->tab().fullTextShown());
        screen->settle(10);
        QQuickItem* body = screen->quickItem("fullTextBody");
        QQuickItem* area = screen->quickItem("fullTextArea");
        ASSERT_TRUE(body && area);
        const QString whole = body->property("text").toString();
        EXPECT_TRUE(whole.endsWith(PDI + mark));
        // The sheet's end, drawn with the mark and without it: what the
        // mark adds lies right of the letters on its line.
        area->setProperty("contentY", area->property("contentHeight").toDouble() - area->height());
        screen->settle(10);
        EXPECT_TRUE(screen->screenshot("classic-peer-direction-sheet-" + tag));
        const QImage withMark = screen->view.grabWindow();
        body->setProperty("text", whole.chopped(mark.size()));
        screen->settle(10);
        const QImage withoutMark = screen->view.grabWindow();
        const qreal ratio = withMark.devicePixelRatio();
        const QRectF shown = area->mapRectToScene(QRectF(0, 0, area->width() - 16, area->height()));
        const QRect pixels(QPoint(int(shown.left() * ratio), int(shown.top() * ratio)),
                           QPoint(int(shown.right() * ratio) - 1, int(shown.bottom() * ratio) - 1));
        const InkColumns ink = inkColumns(withMark, withoutMark, pixels);
        ASSERT_GE(ink.changedTo, 0) << "the mark is drawn in the area";
        ASSERT_GE(ink.inkTo, 0) << "letters share its line";
        EXPECT_GT(ink.changedFrom, ink.inkTo) << "the mark at " << ink.changedFrom << ", letters up to " << ink.inkTo;
        QTest::keyClick(&screen->view, Qt::Key_Escape);
        screen.reset();
    }
}

// On the desktop a right click opens the menu a long press opens, for texts
// and calls alike; it neither plays nor selects.
TEST_F(ClassicVoiceScreen, ARightClickOpensTheEntrysMenu) {
    show();
    addHistory();
    screen->rightClick("textBubble_" + idAt(2));
    EXPECT_TRUE(screen->tab().textMenuOpen());
    screen->tab().closeMenu(false);
    screen->settle();
    screen->rightClick("bubble_" + idAt(1));
    EXPECT_TRUE(screen->tab().recordMenuOpen());
    EXPECT_TRUE(vm->history()->playingRecordIdText().isEmpty());
}

// An open menu closes on Escape and on a press of any button outside it,
// and the press goes on to what it landed on.
TEST_F(ClassicVoiceScreen, AnOpenMenuClosesOnEscapeAndOnAnyPressOutsideIt) {
    addHistory();
    // The menu open over the history, to look at.
    show(QSize(1280, 800));
    screen->rightClick("textBubble_" + idAt(2));
    ASSERT_TRUE(screen->tab().textMenuOpen());
    EXPECT_TRUE(screen->screenshot("classic-menu-open-1280x800"));
    screen->tab().closeMenus();
    show();
    screen->rightClick("textBubble_" + idAt(2));
    EXPECT_TRUE(screen->screenshot("classic-menu-open-390x844"));
    screen->tab().closeMenus();
    screen->settle();
    const struct {
        const char* name;
        std::function<void()> close;
        bool playsTheCall;  // the press landed on another call's bubble
    } cases[] = {
        {"Escape", [&] { QTest::keyClick(&screen->view, Qt::Key_Escape); }, false},
        {"left press beside it", [&] { QTest::mouseClick(&screen->view, Qt::LeftButton, {}, QPoint(5, 5)); }, false},
        {"right press beside it", [&] { QTest::mouseClick(&screen->view, Qt::RightButton, {}, QPoint(5, 5)); }, false},
        {"tap on a call", [&] { screen->click("bubble_" + idAt(3)); }, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        vm->history()->stopPlayback();
        screen->rightClick("textBubble_" + idAt(2));
        ASSERT_TRUE(screen->tab().textMenuOpen());
        c.close();
        screen->settle();
        EXPECT_FALSE(screen->tab().anyMenuOpen());
        EXPECT_FALSE(screen->showing("textMenu"));
        EXPECT_EQ(vm->history()->playingRecordIdText() == idAt(3), c.playsTheCall);
        EXPECT_FALSE(vm->history()->isMultiSelectMode());
    }
}

// A press on the talk button talks whatever is open over the screen: the
// menu or popover closes and the turn starts with the press, through the
// view model (not at the release).
TEST_F(ClassicVoiceScreen, APressOnTheTalkButtonTalksWhileAMenuOrPopoverIsOpen) {
    screen = std::make_unique<VoiceScreenView>(*vm, *settings, nullptr);
    ASSERT_TRUE(screen->load());
    connectLink();
    addHistory();
    const struct {
        const char* name;
        std::function<void()> open;
    } cases[] = {
        {"call's menu", [&] { screen->rightClick("bubble_" + idAt(1)); }},
        {"text's menu", [&] { screen->longPress("textBubble_" + idAt(2)); }},
        {"speaker popover", [&] { screen->click("speakerVolumeButton"); }},
        {"microphone popover", [&] { screen->click("micVolumeButton"); }},
    };
    const auto talkRequests = [&] {
        const auto ops = voice->calls().operations;
        return std::count(ops.begin(), ops.end(), std::string("startTalking"));
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        c.open();
        ASSERT_TRUE(screen->tab().anyMenuOpen() || screen->tab().showSpeakerSlider() || screen->tab().showMicSlider());
        const auto before = talkRequests();
        const QPoint centre = screen->centreOf("talkButton");
        QTest::mousePress(&screen->view, Qt::LeftButton, {}, centre);
        settle();
        EXPECT_EQ(talkRequests(), before + 1);
        EXPECT_FALSE(screen->tab().anyMenuOpen());
        EXPECT_FALSE(screen->tab().showSpeakerSlider() || screen->tab().showMicSlider());
        voice->raiseState(PTTServiceState::talking());
        settle();
        QTest::qWait(600);
        QTest::mouseRelease(&screen->view, Qt::LeftButton, {}, centre);
        settle();
        voice->raiseState(PTTServiceState::connected());
        settle();
        screen->settle();
    }
}

TEST_F(ClassicVoiceScreen, MultiSelectToolbarCountsAndDeletes) {
    show();
    addHistory();
    // The menu's multi-select starts the mode with the pressed item.
    screen->longPress("textBubble_" + idAt(2));
    ASSERT_TRUE(screen->tab().textMenuOpen());
    choose("textMenu", "menuItem_multiSelect");
    EXPECT_TRUE(vm->history()->isMultiSelectMode());
    EXPECT_FALSE(screen->tab().textMenuOpen());
    EXPECT_TRUE(screen->showing("multiSelectToolbar"));
    EXPECT_FALSE(screen->showing("talkArea"));
    EXPECT_FALSE(screen->showing("messageInput"));
    EXPECT_EQ(screen->item("selectionCount")->property("text").toString(), "已选择 1 条");

    // Taps select texts and calls alike; a long press does nothing now.
    screen->click("bubble_" + idAt(1));
    EXPECT_EQ(screen->item("selectionCount")->property("text").toString(), "已选择 2 条");
    EXPECT_TRUE(vm->history()->playingRecordIdText().isEmpty());
    screen->longPress("bubble_" + idAt(3));
    EXPECT_FALSE(screen->tab().recordMenuOpen());
    screen->click("bubble_" + idAt(1));
    screen->click("textBubble_" + idAt(2));
    EXPECT_EQ(screen->item("selectionCount")->property("text").toString(), "已选择 0 条");
    EXPECT_FALSE(screen->item("deleteSelected")->property("enabled").toBool());
    screen->click("deleteSelected");
    EXPECT_EQ(history().count(), 5);
    EXPECT_TRUE(screen->screenshot("classic-multiselect-none"));

    screen->click("textBubble_" + idAt(0));
    screen->click("bubble_" + idAt(3));
    EXPECT_TRUE(screen->item("deleteSelected")->property("enabled").toBool());
    EXPECT_TRUE(screen->screenshot("classic-multiselect"));
    screen->click("deleteSelected");
    EXPECT_EQ(history().count(), 3);
    EXPECT_FALSE(vm->history()->isMultiSelectMode());
    EXPECT_TRUE(vm->history()->selectedRecordIds().isEmpty());
    EXPECT_TRUE(screen->showing("talkArea"));

    // "取消" leaves the mode and empties the selection.
    screen->longPress("bubble_" + idAt(1));
    choose("recordMenu", "menuItem_multiSelect");
    screen->click("cancelMultiSelect");
    EXPECT_FALSE(vm->history()->isMultiSelectMode());
    EXPECT_TRUE(vm->history()->selectedRecordIds().isEmpty());
}

TEST_F(ClassicVoiceScreen, MenusOfOwnAndOtherItemsAndBlocking) {
    show();
    addHistory();
    const auto shownKinds = [&](const char* menu) {
        std::vector<std::string> kinds;
        for (const char* k : {"multiSelect", "delete", "report", "block", "unblock"}) {
            QQuickItem* i = screen->within(menu, QStringLiteral("menuItem_%1").arg(QLatin1String(k)));
            if (i && i->isVisible() && screen->showing(menu)) kinds.emplace_back(k);
        }
        return kinds;
    };
    // Own call: multi-select and delete only.
    screen->longPress("bubble_" + idAt(3));
    ASSERT_TRUE(screen->tab().recordMenuOpen());
    EXPECT_EQ(shownKinds("recordMenu"), (std::vector<std::string>{"multiSelect", "delete"}));
    // The menu stands centred 30 above the reported point, over the bubble.
    QQuickItem* menu = screen->quickItem("recordMenu");
    QQuickItem* bubble = screen->quickItem("bubble_" + idAt(3));
    const QPointF bubbleTop = bubble->mapToScene(QPointF(bubble->width() / 2, 0));
    const QPointF menuCentre = menu->mapToScene(QPointF(menu->width() / 2, menu->height() / 2));
    EXPECT_NEAR(menuCentre.x(), bubbleTop.x(), 1);
    EXPECT_NEAR(menuCentre.y(), bubbleTop.y() - 40, 1);
    EXPECT_TRUE(screen->screenshot("classic-menu-own"));
    QTest::mouseClick(&screen->view, Qt::LeftButton, {}, QPoint(5, 5));
    screen->settle();
    EXPECT_FALSE(screen->tab().recordMenuOpen());

    // Another station's text: report and block too; block, then unblock.
    screen->longPress("textBubble_" + idAt(2));
    EXPECT_EQ(shownKinds("textMenu"), (std::vector<std::string>{"multiSelect", "delete", "report", "block"}));
    EXPECT_TRUE(screen->screenshot("classic-menu-other"));
    choose("textMenu", "menuItem_block");
    EXPECT_TRUE(vm->history()->blockedCallsigns().contains("BG2BB"));
    EXPECT_FALSE(screen->tab().textMenuOpen());
    settle();
    EXPECT_EQ(history().count(), 4);  // its text is hidden now
    vm->history()->setBlockedCallsigns({});
    settle();
    // A blocked station's items are hidden, so the unblock form shows on a
    // menu that was open when the station was blocked.
    screen->longPress("bubble_" + idAt(1));
    vm->history()->blockUser("BG1AA");
    settle();
    EXPECT_TRUE(screen->tab().recordMenuIsBlocked());
    EXPECT_EQ(shownKinds("recordMenu"), (std::vector<std::string>{"multiSelect", "delete", "report", "unblock"}));
    choose("recordMenu", "menuItem_unblock");
    EXPECT_FALSE(vm->history()->blockedCallsigns().contains("BG1AA"));

    // Report opens the sheet for the station; dismissing clears it.
    screen->longPress("bubble_" + idAt(1));
    choose("recordMenu", "menuItem_report");
    EXPECT_TRUE(screen->tab().reportSheetShown());
    EXPECT_EQ(screen->tab().reportCallsignText(), "BG1AA");
    screen->tab().dismissReport();
    EXPECT_FALSE(screen->tab().reportSheetShown());

    // Delete removes the item.
    screen->longPress("textBubble_" + idAt(0));
    choose("textMenu", "menuItem_delete");
    EXPECT_EQ(history().count(), 4);
}

TEST_F(ClassicVoiceScreen, ExpandModeHidesTheOtherControlsAndClosesPopovers) {
    show();
    connectLink();
    screen->click("speakerVolumeButton");
    EXPECT_TRUE(screen->tab().showSpeakerSlider());
    EXPECT_TRUE(screen->showing("speakerPopover"));
    screen->click("expandButton");
    screen->settle(20);
    EXPECT_TRUE(screen->tab().isPTTExpanded());
    EXPECT_FALSE(screen->tab().showSpeakerSlider());
    for (const char* name : {"speakerVolumeButton", "micVolumeButton", "codecButton", "captionsButton", "statusLine"})
        EXPECT_EQ(screen->quickItem(name)->opacity(), 0.0) << name;
    // The talk button doubles, growing upward from its bottom edge.
    QQuickItem* talk = screen->quickItem("talkButton");
    const QRectF drawn = talk->mapRectToScene(QRectF(0, 0, talk->width(), talk->height()));
    EXPECT_NEAR(drawn.height(), 2 * talk->height(), 0.5);
    const QPointF bottom = talk->mapToScene(QPointF(talk->width() / 2, talk->height()));
    EXPECT_NEAR(drawn.bottom(), bottom.y(), 0.5);
    EXPECT_TRUE(screen->screenshot("classic-expanded"));
    screen->click("expandButton");
    screen->settle(20);
    EXPECT_FALSE(screen->tab().isPTTExpanded());
    EXPECT_EQ(screen->quickItem("codecButton")->opacity(), 1.0);
}

TEST_F(ClassicVoiceScreen, CodecAndCaptionButtons) {
    show();
    ASSERT_EQ(vm->txCodec(), AudioCodec::g711);
    EXPECT_EQ(screen->item("codecLabel")->property("text").toString(), "G711");
    screen->click("codecButton");
    EXPECT_EQ(vm->txCodec(), AudioCodec::opus);
    EXPECT_EQ(screen->item("codecLabel")->property("text").toString(), "Opus");
    // A conference group sends G.711 only: the badge says so and is inert.
    PttGroup conference;
    conference.id = 3;
    conference.name = "会议";
    conference.type = 7;
    vm->groupsModel()->setCurrentGroup(conference);
    settle();
    EXPECT_EQ(screen->item("codecLabel")->property("text").toString(), "G711");
    const AudioCodec inConference = vm->txCodec();
    screen->click("codecButton");
    screen->tab().switchCodec();
    EXPECT_EQ(vm->txCodec(), inConference);
    vm->groupsModel()->setCurrentGroup(std::nullopt);
    settle();

    const bool before = vm->speechRecognitionEnabled();
    screen->click("captionsButton");
    EXPECT_EQ(vm->speechRecognitionEnabled(), !before);

    // Without a recogniser on the machine the button says why, in the
    // screen's error line, and stays off; turning captions off still works.
    vm->setSpeechRecognitionEnabled(false);
    voice->speechRecognitionAvailable = false;
    screen->click("captionsButton");
    EXPECT_FALSE(vm->speechRecognitionEnabled());
    EXPECT_EQ(screen->item("errorLine")->property("text").toString(), PTTViewModel::captionsUnavailableText());
    vm->setSpeechRecognitionEnabled(true);  // stored on from a machine that had one
    EXPECT_FALSE(screen->tab().captionsOn());  // the button stays dark
}

TEST_F(ClassicVoiceScreen, PopoversStartAndStopVolumePolling) {
    show();
    screen->click("speakerVolumeButton");
    screen->click("micVolumeButton");  // opens the mic, closes the speaker
    EXPECT_TRUE(screen->tab().showMicSlider());
    EXPECT_FALSE(screen->tab().showSpeakerSlider());
    EXPECT_TRUE(screen->screenshot("classic-mic-popover"));
    // The card's top is 155 above its button's top, centred across it.
    for (const char* name : {"micPopover", "speakerPopover"}) {
        const QQuickItem* card = screen->quickItem(name);
        const QQuickItem* button = card->parentItem();
        EXPECT_EQ(card->y(), -155) << name;
        EXPECT_NEAR(card->x() + card->width() / 2, button->width() / 2, 0.5) << name;
    }
    // A touch on the slider's top sets the volume to 1.
    auto* micSlider = qobject_cast<QQuickItem*>(findNamed(screen->item("micPopover"), "volumeSlider"));
    ASSERT_NE(micSlider, nullptr);
    QTest::mouseClick(&screen->view, Qt::LeftButton, {}, micSlider->mapToScene(QPointF(14, 0.5)).toPoint());
    screen->settle();
    // The touch lands on a whole pixel: one pixel of the 80 px track is 1.25 %.
    EXPECT_NEAR(vm->volume()->micVolume(), 1.0f, 0.02f);
    // A tap elsewhere closes the popovers.
    screen->click("historyList");
    EXPECT_FALSE(screen->tab().showMicSlider());
    EXPECT_EQ(actions.calls, (std::vector<std::string>{"startVolumePolling", "stopVolumePolling"}));

    // A popover left open stops its polling when the screen goes.
    screen->click("speakerVolumeButton");
    screen.reset();
    EXPECT_EQ(actions.calls.back(), "stopVolumePolling");
}

TEST_F(ClassicVoiceScreen, SendingTrimsAndTheErrorLineShowsOnce) {
    show();
    auto& tab = screen->tab();
    QSignalSpy errorChanges(&tab, &voice::VoiceTabState::errorLineChanged);

    // Disconnected: nothing is sent, the text stays in the field and the
    // error shows once; a send refused after it was dismissed shows it again.
    tab.setMessageText("CQ");
    screen->click("sendButton");
    EXPECT_EQ(tab.messageText(), "CQ");
    EXPECT_EQ(screen->item("messageField")->property("text").toString(), "CQ");
    EXPECT_TRUE(voice->calls().sentTexts.empty());
    EXPECT_EQ(screen->item("errorLine")->property("text").toString(), "未连接到服务器");
    EXPECT_TRUE(screen->showing("errorLine"));
    EXPECT_TRUE(screen->screenshot("classic-error-line"));
    screen->click("sendButton");
    EXPECT_EQ(errorChanges.count(), 1);
    screen->click("errorLine");
    EXPECT_FALSE(screen->showing("errorLine"));
    screen->click("sendButton");
    EXPECT_TRUE(screen->showing("errorLine"));
    EXPECT_EQ(tab.messageText(), "CQ");

    // Connected: the complaint is stale; the kept text goes out.
    connectLink();
    vm->clearError();
    settle();
    screen->click("sendButton");
    EXPECT_EQ(voice->calls().sentTexts, std::vector<std::string>{"CQ"});
    EXPECT_TRUE(tab.messageText().isEmpty());
    voice->clearCalls();
    // Spaces around a word are dropped.
    tab.setMessageText("  hi  ");
    EXPECT_TRUE(screen->item("sendButton")->property("enabled").toBool());
    screen->click("sendButton");
    EXPECT_EQ(voice->calls().sentTexts, std::vector<std::string>{"hi"});
    EXPECT_TRUE(tab.messageText().isEmpty());
    // Spaces only: enabled, but nothing is sent and the spaces stay.
    tab.setMessageText("   ");
    EXPECT_TRUE(screen->item("sendButton")->property("enabled").toBool());
    screen->click("sendButton");
    EXPECT_EQ(voice->calls().sentTexts.size(), 1u);
    EXPECT_EQ(tab.messageText(), "   ");
    tab.setMessageText("");
    EXPECT_FALSE(screen->item("sendButton")->property("enabled").toBool());
    EXPECT_FALSE(screen->showing("errorLine"));
}

// The keyring's refusal to remember the login reaches the screen the user is
// on after logging in, after connecting has cleared the errors: the shared
// notice, wrapped within the phone's width, with a close control. Dismissed,
// it stays away for the run, also when a later login is not kept either.
TEST_F(ClassicVoiceScreen, AKeyringThatDidNotRememberTheLoginIsToldByANoticeThatFitsAndCanBeClosed) {
    secrets->failSaves = true;
    vm->setUsername("bg5abc");
    vm->setPassword("pw");
    vm->setRememberMe(true);
    vm->saveSettings();
    show();
    connectLink();
    vm->clearError();
    ASSERT_TRUE(pumpUntil([&] { return screen->showing("keyringNoticeText"); }));
    EXPECT_TRUE(screen->item("keyringNoticeText")->property("text").toString().startsWith("系统密钥环已锁定或不可用"));
    EXPECT_FALSE(screen->showing("errorLine")) << "not in the error line";
    QQuickItem* notice = screen->quickItem("keyringNotice");
    const QRectF inWindow = notice->mapRectToScene(QRectF(0, 0, notice->width(), notice->height()));
    EXPECT_GE(inWindow.left(), 0);
    EXPECT_LE(inWindow.right(), 390);
    QQuickItem* sentence = screen->quickItem("keyringNoticeText");
    EXPECT_GT(sentence->property("lineCount").toInt(), 1) << "wrapped, not cut";
    EXPECT_TRUE(screen->screenshot("classic-keyring-notice"));
    screen->view.resize(1280, 800);
    EXPECT_TRUE(screen->screenshot("classic-keyring-notice-1280x800"));
    screen->view.resize(390, 844);
    screen->settle();

    screen->click("keyringNoticeClose");
    EXPECT_FALSE(screen->showing("keyringNotice"));
    EXPECT_TRUE(vm->notice().isEmpty());
    vm->saveSettings();
    settle();
    ASSERT_TRUE(pumpUntil([&] { return secrets->saves >= 2; }));
    settle();
    EXPECT_FALSE(screen->showing("keyringNotice")) << "dismissed for this run";
}

TEST_F(ClassicVoiceScreen, TalkButtonAskedThroughTheActionsAndTheStatusFollows) {
    show();
    connectLink();
    EXPECT_EQ(screen->item("statusText")->property("text").toString(), "点按或长按 说话");
    EXPECT_TRUE(screen->screenshot("classic-idle"));
    const QPoint centre = screen->centreOf("talkButton");
    QTest::mousePress(&screen->view, Qt::LeftButton, {}, centre);
    voice->raiseState(PTTServiceState::talking());
    settle();
    QTest::qWait(600);
    QTest::mouseRelease(&screen->view, Qt::LeftButton, {}, centre);
    EXPECT_EQ(actions.calls, (std::vector<std::string>{"startTalking", "stopTalking"}));
    EXPECT_EQ(screen->item("statusText")->property("text").toString(), "点击或松开 结束");
    EXPECT_EQ(screen->item("talkClock")->property("text").toString(), "0:00");
    EXPECT_TRUE(screen->screenshot("classic-talking"));

    // Receiving: the speaking bar names the speaker; the status line is empty.
    voice->raiseState(PTTServiceState::connected());
    voice->raiseSpeaker(std::string("BG1AA-1"));
    voice->raiseLevel(0.4f);
    settle();
    screen->settle(10);
    EXPECT_TRUE(screen->showing("speakingBar"));
    EXPECT_FALSE(screen->showing("statusText"));
    EXPECT_TRUE(screen->screenshot("classic-receiving"));
}

// The screen idle, talking and receiving at phone and desktop sizes, the
// talk button with each effect and the speaking bar in each style, for
// looking at (build/<preset>/screenshots/voice).
TEST_F(ClassicVoiceScreen, ScreenshotsOfEachStateEffectAndStyle) {
    const QSize sizes[] = {QSize(390, 844), QSize(1280, 800)};
    const char* effects[] = {"ripple", "dotMatrix", "spectrum", "particle", "glowPulse"};
    const char* styles[] = {"classic", "standard", "textTop", "symmetric", "wideBar", "compact"};
    addHistory();
    connectLink();
    for (const QSize& size : sizes) {
        const QString tag = size.width() < 500 ? QStringLiteral("phone") : QStringLiteral("desktop");
        SCOPED_TRACE(tag.toStdString());
        show(size);
        EXPECT_TRUE(screen->screenshot("state-idle-" + tag));

        voice->raiseState(PTTServiceState::talking());
        voice->raiseLevel(0.45f);
        settle();
        std::vector<QImage> effectShots, styleShots;
        for (const char* effect : effects) {
            settings->setEffectType(QString::fromLatin1(effect));
            screen->settle();
            QObject* item = screen->item("talkEffect");
            ASSERT_NE(item, nullptr);
            EXPECT_EQ(item->property("effectType").toString(), QLatin1String(effect));
            EXPECT_TRUE(item->property("running").toBool());
            EXPECT_TRUE(screen->screenshot(QStringLiteral("state-talking-%1-%2").arg(QLatin1String(effect), tag)));
            effectShots.push_back(screen->closeUp("talkButton", 6, 3));
        }
        EXPECT_TRUE(VoiceScreenView::saveSheet(effectShots, "sheet-effects-" + tag));

        voice->raiseState(PTTServiceState::connected());
        voice->raiseSpeaker(std::string("BG1AA-1"));
        voice->raiseLevel(0.45f);
        settle();
        for (const char* style : styles) {
            settings->setSpectrumStyle(QString::fromLatin1(style));
            screen->settle();
            EXPECT_EQ(screen->item("speakingBar")->property("style").toString(), QLatin1String(style));
            EXPECT_TRUE(screen->screenshot(QStringLiteral("state-receiving-%1-%2").arg(QLatin1String(style), tag)));
            if (tag == "phone") styleShots.push_back(screen->closeUp("speakingBar", 4, 2));
        }
        if (!styleShots.empty()) {
            // One above the other.
            int w = 0, h = 0;
            for (const QImage& i : styleShots) w = std::max(w, i.width()), h += i.height();
            QImage column(w, h, QImage::Format_ARGB32);
            column.fill(Qt::white);
            QPainter p(&column);
            int y = 0;
            for (const QImage& i : styleShots) p.drawImage(0, y, i), y += i.height();
            p.end();
            EXPECT_TRUE(column.save(QDir(screenshotDir()).filePath("sheet-styles-phone.png")));
        }
        voice->raiseSpeaker(std::nullopt);
        voice->raiseState(PTTServiceState::connected());
        settle();
        screen.reset();
    }
}

// Pickers: a tapped row is stored at once; unknown stored texts select no
// row and preview the fallback.
TEST_F(ClassicVoiceScreen, PickersStoreAtOnceAndFallBack) {
    struct Case {
        const char* kind;
        const char* key;
        const char* tapRaw;
        const char* defaultRow;
        const char* fallbackPreview;
    };
    const Case cases[] = {{"effect", "ptt_effect_type", "particle", "ripple", "ripple"},
                          {"spectrumStyle", "ptt_spectrum_style", "wideBar", "symmetric", "standard"},
                          {"voiceStyle", "ptt_voice_ui_style", "yaesu", "classic", nullptr}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.kind);
        settings->setVoiceUIStyle("classic");
        screen = std::make_unique<VoiceScreenView>(*vm, *settings, &actions);
        ASSERT_TRUE(screen->load(voice::voiceModuleUrl("AppearancePicker.qml"),
                                 {{"settings", QVariant::fromValue(settings.get())}}));
        QQuickItem* root = screen->view.rootObject();
        root->setProperty("kind", QString::fromLatin1(c.kind));
        screen->settle();
        // The row of the current (default or stored) choice is selected.
        const QVariantList rows = root->property("rows").toList();
        const int selected = root->property("selectedRow").toInt();
        ASSERT_GE(selected, 0);
        EXPECT_EQ(rows[selected].toMap().value("raw").toString(), QLatin1String(c.defaultRow));
        screen->click(QStringLiteral("pickerRow_%1").arg(QLatin1String(c.tapRaw)));
        QSettings stored(paths.settingsFile, QSettings::IniFormat);
        EXPECT_EQ(stored.value(QLatin1String(c.key)).toString(), QLatin1String(c.tapRaw));
        EXPECT_EQ(root->property("bound").toString(), QLatin1String(c.tapRaw));
        EXPECT_GE(root->property("selectedRow").toInt(), 0);
        EXPECT_TRUE(screen->screenshot(QStringLiteral("picker-%1").arg(QLatin1String(c.kind))));

        // A stored text that names no case: no row, the fallback previewed.
        if (std::string(c.kind) == "effect") settings->setEffectType("");
        else if (std::string(c.kind) == "spectrumStyle") settings->setSpectrumStyle("Ripple?");
        else settings->setVoiceUIStyle("Classic");
        screen->settle();
        EXPECT_EQ(root->property("selectedRow").toInt(), -1);
        if (c.fallbackPreview) {
            const char* preview = std::string(c.kind) == "effect" ? "effectPreview" : "spectrumPreview";
            const QString shown = screen->item(preview)->property(std::string(c.kind) == "effect" ? "effectType" : "style").toString();
            EXPECT_EQ(shown, QLatin1String(c.fallbackPreview));
        }
        screen.reset();
    }
    settings->setVoiceUIStyle("classic");
}

// A voice style naming no case shows the classic screen; "yaesu" nothing.
TEST_F(ClassicVoiceScreen, VoiceStyleChoosesTheScreen) {
    settings->setVoiceUIStyle("Classic");
    show();
    EXPECT_TRUE(screen->showing("classicVoiceView"));
    settings->setVoiceUIStyle("yaesu");
    screen->settle();
    EXPECT_FALSE(screen->showing("classicVoiceView"));
    settings->setVoiceUIStyle("classic");
    screen->settle();
    EXPECT_TRUE(screen->showing("classicVoiceView"));
}

}  // namespace
