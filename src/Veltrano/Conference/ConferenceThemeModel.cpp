#include "Veltrano/Conference/ConferenceThemeModel.h"

#include "Veltrano/Conference/ConferenceScreenRules.h"

namespace ptt::conference {

QVariantList ConferenceThemeModel::previewDots() const {
    QVariantList out;
    for (int i = 0; i < kThemeDotCount; ++i) {
        const ThemeDot d = themeDot(i);
        out.push_back(QVariantMap{{QStringLiteral("diameter"), d.diameter},
                                  {QStringLiteral("dx"), d.dx},
                                  {QStringLiteral("dy"), d.dy}});
    }
    return out;
}

QVariantList ConferenceThemeModel::lockedThemeList() const {
    QVariantList out;
    for (const LockedTheme& t : lockedThemes()) {
        QVariantList colors;
        for (const QColor& c : t.colors) colors.push_back(c);
        out.push_back(QVariantMap{{QStringLiteral("name"), t.name},
                                  {QStringLiteral("icon"), t.icon},
                                  {QStringLiteral("colors"), colors}});
    }
    return out;
}

}  // namespace ptt::conference
