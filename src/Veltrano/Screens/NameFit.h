#pragma once

// What a screen's line showing a name from outside binds to (FittedName in
// "Veltrano.Style"): the name cut to the line by the one rule for names
// (PTTInfra/Network/ShownPeerTextFit.h: the marks and a station's SSID
// stay, the rest goes from the end).

#include <QFont>
#include <QObject>
#include <QString>

namespace ptt::screens {

class NameFit final : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;

    // `shown` cut to `width` pixels of `font`. A line that shrinks its font
    // to fit (fontSizeMode) gives the smallest pixel size it may take: the
    // cut is made at that size, and the line then takes the largest that
    // holds it; 0 for a line of one size. A name that wraps gives its lines.
    Q_INVOKABLE QString fit(const QString& shown, const QFont& font, qreal width, qreal smallestPixelSize = 0,
                            int lines = 1) const;
    // The width `shown` takes whole: the line's preferred width in a layout.
    Q_INVOKABLE qreal width(const QString& shown, const QFont& font) const;
};

}  // namespace ptt::screens
