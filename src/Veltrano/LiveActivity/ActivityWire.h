#pragma once

// The lines the activity host writes to the widget program's standard input,
// one JSON object per line. One program runs for all of the app's
// activities, one after the other; it shows the last one started:
//   {"event":"start","id":ID,"attributes":{...},"content":CONTENT}
//   {"event":"update","id":ID,"content":CONTENT}
//   {"event":"end","id":ID,"content":CONTENT (left out when none),"dismissalPolicy":"immediate"|"default"}
//   {"event":"appActive","active":true|false}
// where CONTENT is {"state":{...},"staleDate":SECONDS|null,"relevanceScore":N}.
// Updates and ends of an activity the program no longer shows change
// nothing. While the app's own window is the active one the card hides.
// The widget program answers on its standard output with the line
// "dismissed ID" when the user closes the card of activity ID.

#include "Veltrano/LiveActivity/ActivityHost.h"

#include <QByteArray>

namespace ptt::wire {

QByteArray startLine(const QString& id, const PTTActivityAttributes& attributes, const ActivityContent& content);
QByteArray updateLine(const QString& id, const ActivityContent& content);
QByteArray endLine(const QString& id, const std::optional<ActivityContent>& finalContent, DismissalPolicy policy);
QByteArray appActiveLine(bool active);

inline constexpr char kDismissedReport[] = "dismissed";

}  // namespace ptt::wire
