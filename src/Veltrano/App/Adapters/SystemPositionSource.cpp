#include "Veltrano/App/Adapters/SystemPositionSource.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QDataStream>
#include <QFileInfo>
#include <QGeoPositionInfo>
#include <QGeoPositionInfoSource>
#include <QStandardPaths>
#include <QTimer>

#include <cmath>

#include "PTTInfra/Storage/PrivateFiles.h"

namespace ptt {

using location::LocationAuthorization;

namespace {
// Qt's GeoClue plugin keeps the last fix (the exact own position) in a file
// of the user's shared data folder, written in place with the default mode.
QString pluginPositionFile() {
    const QString data = QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation);
    return data.isEmpty() ? QString() : data + QStringLiteral("/qtposition-geoclue2");
}

// Made private before the plugin can write it; it keeps that mode. The
// plugin reads the file at start and hands on what it finds as a fix, so a
// new (or empty) file holds "no position": read from an empty file, a fix
// comes out as 0°N 0°E and the map centres on the sea off Africa.
void preparePositionFile(const QString& file) {
    const QFileInfo info(file);
    if (info.exists() && (info.isSymLink() || info.size() > 0)) {
        private_files::narrow(file);
        return;
    }
    QByteArray none;
    QDataStream out(&none, QIODevice::WriteOnly);
    out << QGeoPositionInfo();
    private_files::write(file, none);
}

QGeoPositionInfoSource* makeDefaultSource() {
    if (const QString file = pluginPositionFile(); !file.isEmpty()) preparePositionFile(file);
    return QGeoPositionInfoSource::createDefaultSource(nullptr);
}
}  // namespace

SystemPositionSource::SystemPositionSource(QObject* parent) : SystemPositionSource(makeDefaultSource(), parent) {}

SystemPositionSource::SystemPositionSource(QGeoPositionInfoSource* source, QObject* parent)
    : QObject(parent), source_(source) {
    if (source_) source_->setParent(this);
    attach();
}

SystemPositionSource::~SystemPositionSource() {
    if (source_) {
        source_->stopUpdates();
        delete source_.data();  // the plugin writes its file as it goes
    }
    if (const QString file = pluginPositionFile(); !file.isEmpty()) private_files::narrow(file);
}

void SystemPositionSource::attach() {
    if (!source_) {
        status_ = LocationAuthorization::restricted;
        return;
    }
    source_->setPreferredPositioningMethods(QGeoPositionInfoSource::AllPositioningMethods);
    connect(source_, &QGeoPositionInfoSource::positionUpdated, this, [this](const QGeoPositionInfo& info) {
        const QGeoCoordinate c = info.coordinate();
        if (!c.isValid() || !std::isfinite(c.latitude()) || !std::isfinite(c.longitude())) return;
        if (events_.positionsUpdated) events_.positionsUpdated({{c.latitude(), c.longitude()}});
    });
    connect(source_, &QGeoPositionInfoSource::errorOccurred, this, [this](QGeoPositionInfoSource::Error error) {
        if (error == QGeoPositionInfoSource::AccessError) setStatus(LocationAuthorization::denied);
        // No positioning service answers (none installed, or it went away):
        // the same as having no source, which the locate button tells.
        if (error == QGeoPositionInfoSource::UnknownSourceError || error == QGeoPositionInfoSource::ClosedError)
            setStatus(LocationAuthorization::restricted);
        if (events_.failed) events_.failed();
    });
    // A working source counts as allowed while the app is in use; told
    // after the start-up, as the phone tells it once its manager exists.
    QTimer::singleShot(0, this, [this] {
        if (status_ == LocationAuthorization::notDetermined) setStatus(LocationAuthorization::authorizedWhenInUse);
    });
    checkGeoClue();
}

void SystemPositionSource::checkGeoClue() {
    if (!source_ || source_->sourceName() != QLatin1String("geoclue2")) return;
    static const QString service = QStringLiteral("org.freedesktop.GeoClue2");
    QDBusConnection bus = QDBusConnection::systemBus();
    if (!bus.isConnected()) {
        status_ = LocationAuthorization::restricted;
        return;
    }
    // Running now, or started when the plugin first calls it: either will do.
    const auto ask = [&bus](const char* method, QVariantList arguments) {
        QDBusMessage call = QDBusMessage::createMethodCall(QStringLiteral("org.freedesktop.DBus"),
                                                           QStringLiteral("/org/freedesktop/DBus"),
                                                           QStringLiteral("org.freedesktop.DBus"),
                                                           QString::fromLatin1(method));
        call.setArguments(arguments);
        return new QDBusPendingCallWatcher(bus.asyncCall(call), nullptr);
    };
    auto* running = ask("NameHasOwner", {service});
    auto* startable = ask("ListActivatableNames", {});
    struct Answers {
        int pending = 2;
        bool found = false;
    };
    auto answers = std::make_shared<Answers>();
    QPointer<SystemPositionSource> self(this);
    const auto take = [self, answers](QDBusPendingCallWatcher* watcher, bool isRunningCheck) {
        watcher->deleteLater();
        if (isRunningCheck) {
            const QDBusPendingReply<bool> reply = *watcher;
            if (!reply.isError() && reply.value()) answers->found = true;
        } else {
            const QDBusPendingReply<QStringList> reply = *watcher;
            if (!reply.isError() && reply.value().contains(service)) answers->found = true;
        }
        if (--answers->pending > 0 || !self) return;
        if (!answers->found) self->setStatus(LocationAuthorization::restricted);
    };
    connect(running, &QDBusPendingCallWatcher::finished, this, [take](QDBusPendingCallWatcher* w) { take(w, true); });
    connect(startable, &QDBusPendingCallWatcher::finished, this, [take](QDBusPendingCallWatcher* w) { take(w, false); });
}

void SystemPositionSource::setStatus(LocationAuthorization status) {
    if (status_ == status) return;
    status_ = status;
    if (events_.authorizationChanged) events_.authorizationChanged();
}

void SystemPositionSource::requestWhenInUseAuthorization() {
    // The system's service asks the user itself when updates start.
}

void SystemPositionSource::startUpdating() {
    if (source_) source_->startUpdates();
}

void SystemPositionSource::stopUpdating() {
    if (source_) source_->stopUpdates();
}

}  // namespace ptt
