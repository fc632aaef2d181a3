#pragma once

// The phone's symbol names drawn with glyphs of the Material Icons font
// (Debian's fonts-material-design-icons-iconfont), in one table.

#include <QObject>
#include <QString>

namespace ptt::screens {

inline constexpr const char* kIconFontFamily = "Material Icons";

// The glyph for a symbol name; empty for a name the table lacks.
QString glyphFor(const QString& symbolName);

class Symbols : public QObject {
    Q_OBJECT
    Q_PROPERTY(QString fontFamily READ fontFamily CONSTANT)
public:
    using QObject::QObject;
    static QString fontFamily() { return QString::fromLatin1(kIconFontFamily); }
    Q_INVOKABLE QString glyph(const QString& symbolName) const { return glyphFor(symbolName); }
};

}  // namespace ptt::screens
