#pragma once

// The phone's named and system colours, as the screens use them (light
// appearance only: the app forces it). One place, so a screen never spells
// a colour value of its own for a named colour.

#include <QColor>
#include <QObject>
#include <QString>

namespace ptt::screens {

namespace palette {
QColor named(const QString& name);  // "green", "systemGray3", ...; black when unknown
QColor rgb(double r, double g, double b, double alpha = 1.0);
}  // namespace palette

// The palette for QML: `Palette.green`, `Palette.named("systemGray6")`.
class Palette : public QObject {
    Q_OBJECT
    Q_PROPERTY(QColor red READ red CONSTANT)
    Q_PROPERTY(QColor green READ green CONSTANT)
    Q_PROPERTY(QColor blue READ blue CONSTANT)
    Q_PROPERTY(QColor orange READ orange CONSTANT)
    Q_PROPERTY(QColor gray READ gray CONSTANT)
    Q_PROPERTY(QColor primary READ primary CONSTANT)
    Q_PROPERTY(QColor secondary READ secondary CONSTANT)
    Q_PROPERTY(QColor accent READ blue CONSTANT)
    Q_PROPERTY(QColor systemBackground READ systemBackground CONSTANT)
    Q_PROPERTY(QColor systemGray2 READ systemGray2 CONSTANT)
    Q_PROPERTY(QColor systemGray3 READ systemGray3 CONSTANT)
    Q_PROPERTY(QColor systemGray6 READ systemGray6 CONSTANT)
    Q_PROPERTY(QColor systemGroupedBackground READ systemGroupedBackground CONSTANT)
    Q_PROPERTY(QColor serverGreen READ serverGreen CONSTANT)

public:
    using QObject::QObject;
    static QColor red() { return palette::named(QStringLiteral("red")); }
    static QColor green() { return palette::named(QStringLiteral("green")); }
    static QColor blue() { return palette::named(QStringLiteral("blue")); }
    static QColor orange() { return palette::named(QStringLiteral("orange")); }
    static QColor gray() { return palette::named(QStringLiteral("gray")); }
    static QColor primary() { return palette::named(QStringLiteral("primary")); }
    static QColor secondary() { return palette::named(QStringLiteral("secondary")); }
    static QColor systemBackground() { return palette::named(QStringLiteral("systemBackground")); }
    static QColor systemGray2() { return palette::named(QStringLiteral("systemGray2")); }
    static QColor systemGray3() { return palette::named(QStringLiteral("systemGray3")); }
    static QColor systemGray6() { return palette::named(QStringLiteral("systemGray6")); }
    static QColor systemGroupedBackground() { return palette::named(QStringLiteral("systemGroupedBackground")); }
    // The header's server colour, hex 2E8B57.
    static QColor serverGreen() { return palette::rgb(46 / 255.0, 139 / 255.0, 87 / 255.0); }

    Q_INVOKABLE QColor named(const QString& name) const { return palette::named(name); }
    Q_INVOKABLE QColor rgba(double r, double g, double b, double alpha) const { return palette::rgb(r, g, b, alpha); }
};

}  // namespace ptt::screens
