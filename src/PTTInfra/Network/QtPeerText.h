#pragma once

// sanitizePeerText (PTTInfra/Runtime/PeerText.h) for Qt's strings: the
// bridge's words, the version document's texts, values read out of a
// structure already taken in. (Qt side.)

#include <QString>

namespace ptt {

// `text` without controls (but tab and line breaks, each one LF) and
// without explicit direction characters; the same string when it has none.
QString sanitizedPeerText(const QString& text);

}  // namespace ptt
