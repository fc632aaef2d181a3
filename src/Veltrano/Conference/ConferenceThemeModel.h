#pragma once

// The conference theme page: the one look the room has, marked current, and
// the looks still to come as locked previews. The page only shows; it takes
// no stored theme, so opening and closing it changes no setting.

#include <QObject>
#include <QString>
#include <QVariantList>

namespace ptt::conference {

class ConferenceThemeModel : public QObject {
    Q_OBJECT
    // The preview's dots: {diameter, dx, dy} from its centre.
    Q_PROPERTY(QVariantList previewDots READ previewDots CONSTANT)
    // {name, icon, colors: [first, second]} in the page's order.
    Q_PROPERTY(QVariantList lockedThemes READ lockedThemeList CONSTANT)

public:
    using QObject::QObject;

    QVariantList previewDots() const;
    QVariantList lockedThemeList() const;

    // The page's symbols as icon-font glyphs.
    Q_INVOKABLE QString glyph(const QString& symbolName) const;
};

}  // namespace ptt::conference
