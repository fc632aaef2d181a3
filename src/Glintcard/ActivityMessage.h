#pragma once

// One line from the activity host on standard input: the start of the
// activity, a new content, or its end (see the app's activity host for the
// writing side).

#include "Glintcard/GlintcardLiveActivity.h"

#include <QByteArray>

#include <optional>

namespace glintcard {

struct ActivityMessage {
    enum class Event { start, update, end };

    Event event = Event::update;
    QString id;                                       // start only
    std::optional<PTTActivityAttributes> attributes;  // start only
    std::optional<ContentState> state;                // always but for an end without final content
    bool dismissImmediately = true;                   // end only
};

// Throws DecodingError for a line that is not one of the three messages.
ActivityMessage decodeMessage(const QByteArray& line);

}  // namespace glintcard
