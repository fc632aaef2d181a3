/*
 * Adapts sanitizePeerText to QString by a round trip through UTF-8, converting back only when the
 * sanitizer reports a change.
 */
#include "PTTInfra/Network/QtPeerText.h"

#include <string_view>

#include "PTTInfra/Runtime/PeerText.h"

namespace ptt {

QString sanitizedPeerText(const QString& text) {
    const QByteArray utf8 = text.toUtf8();
    bool changed = false;
    const std::string kept =
        sanitizePeerText(std::string_view(utf8.constData(), static_cast<size_t>(utf8.size())), &changed);
    return changed ? QString::fromStdString(kept) : text;
}

}  // namespace ptt
