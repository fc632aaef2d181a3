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
    model.setSources({own, other}, {said});
    EXPECT_EQ(resets.count(), 1);
}
