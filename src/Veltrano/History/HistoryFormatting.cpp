#include "Veltrano/History/HistoryFormatting.h"

namespace ptt {

QString formatDuration(int64_t seconds) {
    const int64_t minutes = seconds / 60;
    const int64_t rest = seconds - minutes * 60;
    QString restText = QString::number(rest);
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
        return QString::number(static_cast<double>(bytes) / 1024.0, 'f', 1) + QStringLiteral(" KB");
    }
    return QString::number(static_cast<double>(bytes) / (1024.0 * 1024.0), 'f', 1) + QStringLiteral(" MB");
}

}  // namespace ptt
