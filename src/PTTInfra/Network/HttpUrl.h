#pragma once

// The one check every HTTP request of the app passes before it is sent (the
// platform client, the update check, crash reports): an http or https URL
// with a host. Others, file: and data: among them, are refused as invalid
// rather than handed to the transport. An address with a user name or
// password in it is refused too: the transport would answer a 401 by
// sending them as a Basic login. (Qt side.)

#include <QString>
#include <QUrl>

#include <optional>

namespace ptt {

std::optional<QUrl> httpUrl(const QString& text);

}  // namespace ptt
