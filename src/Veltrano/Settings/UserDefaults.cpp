/*
 * Turns the loosely typed values of one settings file into typed reads. A value read back from the
 * ini form is usually text, while one set in this run can still have its original type, so the
 * reads accept both. The numeric and flag reads give the same result for an absent key as for a
 * stored zero or false; contains() tells them apart.
 */
#include "Veltrano/Settings/UserDefaults.h"

#include <QMetaType>

#include <cmath>

#include "PTTInfra/Storage/PrivateFiles.h"

namespace ptt {

UserDefaults::UserDefaults(const QString& file)
    : file_(file), settings_(private_files::openSettings(file)) {}

bool UserDefaults::contains(const QString& key) const {
    return settings_->contains(key);
}

std::optional<QString> UserDefaults::string(const QString& key) const {
    const QVariant v = settings_->value(key);
    // Lists are refused explicitly because QVariant would turn a list of one element into that
    // element's text.
    if (!v.isValid() || v.metaType().id() == QMetaType::QStringList || v.metaType().id() == QMetaType::QVariantList) {
        return std::nullopt;
    }
    return v.toString();
}

int64_t UserDefaults::integer(const QString& key) const {
    bool ok = false;
    const qlonglong n = settings_->value(key).toLongLong(&ok);
    return ok ? n : 0;
}

double UserDefaults::floatValue(const QString& key) const {
    bool ok = false;
    const double d = settings_->value(key).toDouble(&ok);
    // Text such as "nan" or "inf" converts successfully, so the finite check is needed to keep it
    // from callers.
    return ok && std::isfinite(d) ? d : 0.0;
}

bool UserDefaults::boolean(const QString& key) const {
    const QVariant v = settings_->value(key);
    if (!v.isValid()) return false;
    // QVariant's own conversion takes nearly any non-empty text as true, "no" included. Here only
    // "true" and "1" count.
    if (v.metaType().id() == QMetaType::QString) {
        const QString s = v.toString();
        return s == QLatin1String("true") || s == QLatin1String("1");
    }
    return v.toBool();
}

std::optional<QStringList> UserDefaults::stringArray(const QString& key) const {
    if (!settings_->contains(key)) return std::nullopt;
    const QVariant v = settings_->value(key);
    // The ini form keeps an empty list as an invalid value and a one-element
    // list as a plain string.
    if (!v.isValid()) return QStringList{};
    return v.toStringList();
}

void UserDefaults::set(const QString& key, const QVariant& value) {
    settings_->setValue(key, value);
}

void UserDefaults::setStringArray(const QString& key, const QStringList& values) {
    settings_->setValue(key, values);
}

void UserDefaults::remove(const QString& key) {
    settings_->remove(key);
}

void UserDefaults::sync() {
    settings_->sync();
}

}  // namespace ptt
