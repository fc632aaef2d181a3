// The history list model's rows and their texts.

#include <gtest/gtest.h>

#include <QRegularExpression>
#include <QSignalSpy>

#include <cmath>

#include "Veltrano/Voice/VoiceHistoryModel.h"

using namespace ptt;
using namespace ptt::voice;

TEST(VoiceHistoryModel, RowsInTimeOrderWithTheirTexts) {
    VoiceHistoryModel model;
    QSignalSpy counted(&model, &VoiceHistoryModel::countChanged);
    auto own = std::make_shared<const CallRecord>("BG7ABC", 5, 100.0, 104.2, true, Bytes{}, 1, AudioCodec::opus);
    auto other = std::make_shared<const CallRecord>("BA1XYZ", 9, 40.0, 40.5, false, Bytes{}, 1, AudioCodec::g711,
                                                    std::string("你好"));
    TextMessage said("BD4QQ", 2, "73!", 100.0, false, 1);
    model.setSources({own, other}, {said});
    ASSERT_EQ(model.rowCount(), 3);
    EXPECT_EQ(counted.count(), 1);

    const auto at = [&](int row, VoiceHistoryModel::Role role) { return model.data(model.index(row), role); };
    EXPECT_EQ(at(0, VoiceHistoryModel::StationRole).toString(), QStringLiteral("BA1XYZ-9"));
    EXPECT_EQ(at(0, VoiceHistoryModel::DurationTextRole).toString(), QStringLiteral("1\""));
    EXPECT_EQ(at(0, VoiceHistoryModel::TranscriptionRole).toString(), QStringLiteral("你好"));
    EXPECT_FALSE(at(0, VoiceHistoryModel::IsOpusRole).toBool());
    // The call and the text at 100 s: the call first.
    EXPECT_EQ(at(1, VoiceHistoryModel::EntryIdRole).toString(), QString::fromStdString(own->id()));
    EXPECT_TRUE(at(1, VoiceHistoryModel::IsSelfRole).toBool());
    EXPECT_EQ(at(1, VoiceHistoryModel::StationRole).toString(), QString());
    EXPECT_EQ(at(1, VoiceHistoryModel::DurationTextRole).toString(), QStringLiteral("5\""));
    EXPECT_TRUE(at(1, VoiceHistoryModel::IsOpusRole).toBool());
    EXPECT_FALSE(at(2, VoiceHistoryModel::IsVoiceRole).toBool());
    EXPECT_EQ(at(2, VoiceHistoryModel::StationRole).toString(), QStringLiteral("BD4QQ-2"));
    EXPECT_EQ(at(2, VoiceHistoryModel::ContentRole).toString(), QStringLiteral("73!"));
    EXPECT_FALSE(model.data(model.index(3), VoiceHistoryModel::EntryIdRole).isValid());

    // Times are shown as HH:mm:ss.
    const QString t = at(2, VoiceHistoryModel::TimeTextRole).toString();
    EXPECT_TRUE(QRegularExpression(QStringLiteral("^\\d\\d:\\d\\d:\\d\\d$")).match(t).hasMatch()) << t.toStdString();
    EXPECT_EQ(VoiceHistoryModel::timeText(std::nan("")), QStringLiteral("--:--:--"));

    // The same number of rows again announces no count change.
    model.setSources({own}, {said});
    model.setSources({other}, {said});
    EXPECT_EQ(counted.count(), 2);

    // The same items in the same order keep their rows (no reset, so the
    // list keeps its scroll position); what they show is refreshed.
    QSignalSpy resets(&model, &QAbstractItemModel::modelReset);
    QSignalSpy changed(&model, &QAbstractItemModel::dataChanged);
    auto captioned = std::make_shared<const CallRecord>(*other);
    model.setSources({captioned}, {said});
    EXPECT_EQ(resets.count(), 0);
    EXPECT_EQ(changed.count(), 1);
    // A row more is one row inserted, not a new list.
    QSignalSpy inserted(&model, &QAbstractItemModel::rowsInserted);
    model.setSources({own, other}, {said});
    EXPECT_EQ(resets.count(), 0);
    EXPECT_EQ(inserted.count(), 1);
    EXPECT_EQ(model.data(model.index(1), VoiceHistoryModel::EntryIdRole).toString(), QString::fromStdString(own->id()));
}

// Texts arriving on a full list: each turn inserts the new rows and removes
// the ones that fell off the cap, never rebuilding the list (a rebuild makes
// every delegate anew and loses the scroll position).
TEST(VoiceHistoryModel, ANewTextOnAFullListIsOneRowInAndOneOut) {
    VoiceHistoryModel model;
    auto call = std::make_shared<const CallRecord>("BA1XYZ", 9, 10.0, 12.0, false, Bytes{}, 1, AudioCodec::opus);
    std::vector<TextMessage> texts;  // newest first, at most 200
    for (int i = 0; i < 200; ++i)
        texts.insert(texts.begin(), TextMessage("BD4QQ", 2, "m" + std::to_string(i), 100.0 + i, false, 1));
    model.setSources({call}, texts);
    ASSERT_EQ(model.rowCount(), 201);

    QSignalSpy resets(&model, &QAbstractItemModel::modelReset);
    QSignalSpy inserted(&model, &QAbstractItemModel::rowsInserted);
    QSignalSpy removed(&model, &QAbstractItemModel::rowsRemoved);
    QSignalSpy changed(&model, &QAbstractItemModel::dataChanged);
    struct Step {
        int newTexts;
        int insertedRuns;
        int removedRuns;
    };
    // One text, then a burst of five taken together in one turn.
    for (const Step step : {Step{1, 1, 1}, Step{5, 1, 1}}) {
        resets.clear();
        inserted.clear();
        removed.clear();
        changed.clear();
        for (int i = 0; i < step.newTexts; ++i) {
            const double t = texts.front().timestamp() + 1;
            texts.insert(texts.begin(), TextMessage("BD4QQ", 2, "new" + std::to_string(t), t, false, 1));
        }
        texts.erase(texts.begin() + 200, texts.end());
        model.setSources({call}, texts);
        EXPECT_EQ(resets.count(), 0);
        ASSERT_EQ(inserted.count(), step.insertedRuns);
        ASSERT_EQ(removed.count(), step.removedRuns);
        EXPECT_EQ(inserted[0][2].toInt() - inserted[0][1].toInt() + 1, step.newTexts);
        EXPECT_EQ(removed[0][2].toInt() - removed[0][1].toInt() + 1, step.newTexts);
        EXPECT_EQ(changed.count(), 0);
        ASSERT_EQ(model.rowCount(), 201);
        EXPECT_EQ(model.data(model.index(200), VoiceHistoryModel::ContentRole).toString().toStdString(),
                  texts.front().content());
        EXPECT_TRUE(model.data(model.index(0), VoiceHistoryModel::IsVoiceRole).toBool());
    }
}

// A text stored as sent from this profile is "我" only while its account is
// the one signed in (in any letter case); after another account signs in it
// is that station's, in its row and in the sheet that shows it whole alike.
TEST(VoiceHistoryModel, TheWholeTextNamesItsStationAsItsRowDoes) {
    VoiceHistoryModel model;
    const TextMessage sent("BG7ME", 2, "73!", 100.0, true, 1);
    const TextMessage heard("BD4QQ", 3, "你好", 101.0, false, 1);
    model.setSources({}, {sent, heard});
    const QString sentId = QString::fromStdString(sent.id()), heardId = QString::fromStdString(heard.id());
    const struct {
        const char* signedIn;
        const char* sentStation;  // in the sheet; the row shows none for "我"
    } cases[] = {
        {"BG7ME", "我"},
        {"bg7me", "我"},
        {"BD4NEW", "BG7ME-2"},
        {"", "我"},  // nobody signed in: what was stored holds
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.signedIn);
        model.setSignedInCallSign(QString::fromLatin1(c.signedIn));
        const QString station = QString::fromUtf8(c.sentStation);
        const bool own = station == QStringLiteral("我");
        EXPECT_EQ(model.data(model.index(0), VoiceHistoryModel::IsSelfRole).toBool(), own);
        EXPECT_EQ(model.data(model.index(0), VoiceHistoryModel::StationRole).toString(), own ? QString() : station);
        const auto whole = model.fullText(sentId);
        ASSERT_TRUE(whole.has_value());
        EXPECT_EQ(whole->station, station);
        EXPECT_EQ(whole->content, QStringLiteral("73!"));
        ASSERT_TRUE(model.fullText(heardId).has_value());
        EXPECT_EQ(model.fullText(heardId)->station, QStringLiteral("BD4QQ-3"));
    }
    EXPECT_FALSE(model.fullText(QStringLiteral("no such id")).has_value());
}
