#pragma once

// The location settings sheet's four controls over the location service's
// settings: each change is applied (sharing starts or stops locating) and
// stored at once. Main thread only.

#include <QObject>
#include <QStringList>
#include <QVariant>

namespace ptt::location {
class LocationService;
}

namespace ptt::map {

class LocationSettingsModel : public QObject {
    Q_OBJECT
    Q_PROPERTY(bool shareEnabled READ shareEnabled WRITE setShareEnabled NOTIFY changed)
    Q_PROPERTY(bool localRecording READ localRecording WRITE setLocalRecording NOTIFY changed)
    Q_PROPERTY(bool showDistance READ showDistance WRITE setShowDistance NOTIFY changed)
    Q_PROPERTY(int filterMinutes READ filterMinutes NOTIFY changed)
    // The "筛选时间" choices and the index of the stored one (-1: none).
    Q_PROPERTY(QStringList filterTexts READ filterTexts CONSTANT)
    Q_PROPERTY(int filterIndex READ filterIndex WRITE setFilterIndex NOTIFY changed)

public:
    explicit LocationSettingsModel(location::LocationService& service, QObject* parent = nullptr);

    bool shareEnabled() const;
    void setShareEnabled(bool on);
    bool localRecording() const;
    void setLocalRecording(bool on);
    bool showDistance() const;
    void setShowDistance(bool on);
    int filterMinutes() const;
    QStringList filterTexts() const;
    int filterIndex() const;
    void setFilterIndex(int index);

    Q_INVOKABLE void clearAllTracks();

signals:
    void changed();

private:
    location::LocationService& service_;
};

}  // namespace ptt::map
