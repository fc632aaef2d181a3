#pragma once

// The lines the activity host writes to the widget program's standard input,
// one JSON object per line:
//   {"event":"start","id":ID,"attributes":{...},"content":CONTENT}
//   {"event":"update","content":CONTENT}
//   {"event":"end","content":CONTENT (left out when none),"dismissalPolicy":"immediate"|"default"}
// where CONTENT is {"state":{...},"staleDate":SECONDS|null,"relevanceScore":N}.
// The widget program answers on its standard output with the line
// "dismissed" when the user closes its window.

#include "Veltrano/LiveActivity/ActivityHost.h"

#include <QByteArray>

namespace ptt::wire {

QByteArray startLine(const QString& id, const PTTActivityAttributes& attributes, const ActivityContent& content);
QByteArray updateLine(const ActivityContent& content);
QByteArray endLine(const std::optional<ActivityContent>& finalContent, DismissalPolicy policy);

inline constexpr char kDismissedReport[] = "dismissed";

}  // namespace ptt::wire
