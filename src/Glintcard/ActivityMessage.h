#pragma once

// One line from the activity host on standard input: the start of an
// activity, a new content, its end, or whether the app's own window is the
// active one (see the app's activity host for the writing side).

#include "Glintcard/GlintcardLiveActivity.h"

#include <QByteArray>

#include <optional>

namespace glintcard {

struct ActivityMessage {
    enum class Event { start, update, end, appActive };

    Event event = Event::update;
    QString id;                                       // start, update, end
    std::optional<PTTActivityAttributes> attributes;  // start only
    std::optional<ContentState> state;                // start, update, and an end with final content
    // When the content goes stale, in seconds since 2001-01-01 UTC.
    std::optional<double> staleDate;
    bool dismissImmediately = true;                   // end only
    bool appActive = false;                           // appActive only
};

// Throws DecodingError for a line that is not one of the four messages.
ActivityMessage decodeMessage(const QByteArray& line);

}  // namespace glintcard
