#include "Veltrano/Screens/NameFit.h"

#include "PTTInfra/Network/ShownPeerTextFit.h"

namespace ptt::screens {

QString NameFit::fit(const QString& shown, const QFont& font, qreal width, qreal smallestPixelSize, int lines) const {
    return fitShownName(shown, font, width, smallestPixelSize, lines);
}

qreal NameFit::width(const QString& shown, const QFont& font) const {
    return shownNameWidth(shown, font);
}

}  // namespace ptt::screens
