#pragma once

// The user-defaults store: typed reads with the "absent" value of each type,
// over one QSettings file. Numbers are kept in Qt's locale-free text form.
// Main thread only.

#include <QSettings>
#include <QString>
#include <QStringList>
#include <QVariant>

#include <cstdint>
#include <memory>
#include <optional>

namespace ptt {

class UserDefaults {
public:
    explicit UserDefaults(const QString& file);

    bool contains(const QString& key) const;
    // Absent (or unreadable as the type) gives nothing / 0 / false.
    std::optional<QString> string(const QString& key) const;
    int64_t integer(const QString& key) const;
    double floatValue(const QString& key) const;
    bool boolean(const QString& key) const;
    std::optional<QStringList> stringArray(const QString& key) const;

    void set(const QString& key, const QVariant& value);
    void setStringArray(const QString& key, const QStringList& values);
    void remove(const QString& key);
    // Writes pending changes to the file now (they are written on their own
    // when the event loop next runs or the store goes).
    void sync();

    const QString& file() const noexcept { return file_; }

private:
    QString file_;
    std::unique_ptr<QSettings> settings_;
};

}  // namespace ptt
