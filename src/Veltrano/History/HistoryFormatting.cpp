/*
 * Turns stored values into what the history screens show: a talk clock, a file size, whose entry
 * it is and the warning about failed saves. The functions keep no state and work from their
 * arguments alone, so the model can call them whenever it builds a list or a notice.
 */
#include "Veltrano/History/HistoryFormatting.h"

#include <cerrno>
#include <cstring>

namespace ptt {

QString formatDuration(int64_t seconds) {
    const int64_t minutes = seconds / 60;
    const int64_t rest = seconds - minutes * 60;
    QString restText = QString::number(rest);
    // Only 0 to 9 get the zero: 605 s is 10 minutes and 5, so "10:05".
    if (rest >= 0 && rest < 10) restText.prepend(QLatin1Char('0'));
    return QString::number(minutes) + QLatin1Char(':') + restText;
}

bool isOwnEntry(bool storedAsSent, const QString& station, const QString& signedInCallSign) {
    if (!storedAsSent) return false;
    if (station.trimmed().isEmpty() || signedInCallSign.trimmed().isEmpty()) return true;
    return station.trimmed().compare(signedInCallSign.trimmed(), Qt::CaseInsensitive) == 0;
}

QString formatCacheSize(int64_t bytes) {
    if (bytes < 1024) return QString::number(bytes) + QStringLiteral(" B");
    if (bytes < 1024 * 1024) {
        // 1536 bytes give "1.5 KB"; one byte below the MB limit still counts as KB and rounds to
        // "1024.0 KB".
        return QString::number(static_cast<double>(bytes) / 1024.0, 'f', 1) + QStringLiteral(" KB");
    }
    return QString::number(static_cast<double>(bytes) / (1024.0 * 1024.0), 'f', 1) + QStringLiteral(" MB");
}

QString storageNoticeText(bool texts, bool callRecords, int errorCode) {
    if (!texts && !callRecords) return {};
    const QString what = texts && callRecords ? QStringLiteral("文本消息和通话记录")
                         : texts              ? QStringLiteral("文本消息")
                                              : QStringLiteral("通话记录");
    // Why, and what lets them be written again.
    QString why;
    // Holds unless freeing space is what helps; only the full disk and the quota replace it.
    QString when = QStringLiteral("能写入后");
    switch (errorCode) {
        case ENOSPC:
            why = QStringLiteral("磁盘空间已满");
            when = QStringLiteral("腾出空间后");
            break;
        case EDQUOT:
            why = QStringLiteral("磁盘配额已用完");
            when = QStringLiteral("腾出空间后");
            break;
        case EROFS:
            why = QStringLiteral("数据文件夹所在的磁盘是只读的");
            break;
        case EACCES:
        case EPERM:
            why = QStringLiteral("没有写入数据文件夹的权限");
            break;
        case EIO:
            why = QStringLiteral("磁盘读写出错");
            break;
        case 0:
            why = QStringLiteral("写入出错");
            break;
        default:
            // The system's message comes in the local 8-bit encoding, not necessarily UTF-8.
            why = QStringLiteral("写入出错（") + QString::fromLocal8Bit(std::strerror(errorCode)) + QStringLiteral("）");
            break;
    }
    return why + QStringLiteral("，") + what + QStringLiteral("暂时无法保存（仍在列表中）；") + when +
           QStringLiteral("会自动补存，此提示随之消失。");
}

}  // namespace ptt
