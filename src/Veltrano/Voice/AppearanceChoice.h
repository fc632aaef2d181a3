#pragma once

// One stored appearance choice for the pickers and their readers: the raw
// text under its key (the default while nothing is stored), written the
// moment a row is chosen. The case in effect falls back for a text that
// names no case; the stored text itself is never rewritten by reading.

#include <QObject>
#include <QString>

#include "Veltrano/Settings/UserDefaults.h"

namespace ptt::voice {

class AppearanceChoice : public QObject {
    Q_OBJECT
    Q_PROPERTY(QString value READ value WRITE select NOTIFY valueChanged)
    Q_PROPERTY(int selectedRow READ selectedRow NOTIFY valueChanged)

public:
    enum class Kind { effect, spectrumStyle, voiceStyle };
    AppearanceChoice(Kind kind, UserDefaults& defaults, QObject* parent = nullptr);

    // The bound text: the stored one, or the default while nothing is stored.
    QString value() const;
    // Stores `raw` at once (also when it is the same text again).
    Q_INVOKABLE void select(const QString& raw);
    // The row of the bound text, or -1 when it names no case.
    int selectedRow() const;
    // The raw value of the case previewed or drawn for the bound text.
    Q_INVOKABLE QString effectiveValue() const;

    static QString key(Kind kind);
    static QString defaultValue(Kind kind);

signals:
    void valueChanged();

private:
    Kind kind_;
    UserDefaults& defaults_;
};

}  // namespace ptt::voice
