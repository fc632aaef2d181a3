/*
 * Parses the text strictly and yields nullopt at the first check that fails.
 */
#include "PTTInfra/Network/HttpUrl.h"

namespace ptt {

std::optional<QUrl> httpUrl(const QString& text) {
    const QUrl url(text, QUrl::StrictMode);
    if (!url.isValid() || url.isRelative()) return std::nullopt;
    const QString scheme = url.scheme();
    // QUrl lowercases the scheme while parsing, so "HTTP" passes too.
    if (scheme != QLatin1String("http") && scheme != QLatin1String("https")) return std::nullopt;
    if (url.host().isEmpty()) return std::nullopt;
    // The '@' test catches user info with both parts empty, as in "@host".
    if (!url.userName().isEmpty() || !url.password().isEmpty() || url.authority().contains(QLatin1Char('@')))
        return std::nullopt;
    return url;
}

}  // namespace ptt
