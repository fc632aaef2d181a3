#include "Veltrano/Conference/ConferenceThemeModel.h"

#include "Veltrano/Conference/ConferenceScreenRules.h"
#include "Veltrano/Screens/Symbols.h"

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

QString ConferenceThemeModel::glyph(const QString& symbolName) const {
    // The names only this page draws, then the screens' table.
    static const std::pair<const char*, char16_t> kOwn[] = {
        {"sparkles", 0xE65F},           // auto_awesome
        {"shield.checkered", 0xE9E0},   // shield
        {"dial.low", 0xE9E4},           // speed
        {"rectangle.3.group", 0xE871},  // dashboard
        {"mic.fill", 0xE029},           // mic
    };
    for (const auto& [name, code] : kOwn)
        if (symbolName == QLatin1String(name)) return QString(QChar(code));
    return screens::glyphFor(symbolName);
}

}  // namespace ptt::conference
