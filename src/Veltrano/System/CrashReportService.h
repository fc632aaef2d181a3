#pragma once

// Crash reports: a crash leaves a marker (CrashSignalHandler); the next start
// turns each marker into a JSON report in "<documents>/CrashReports", sends
// every stored report with a description of the device to the maker's crash
// endpoint, and deletes a report once the endpoint accepted it (2xx). Reports
// not accepted stay and are sent again at the next start; at most the ten
// newest stay. Nothing is shown or logged.

#include <QCoroTask>
#include <QJsonObject>
#include <QObject>
#include <QString>
#include <QStringList>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>

#include "Veltrano/System/MakerSite.h"

namespace ptt {

class CrashReportService : public QObject {
    Q_OBJECT

public:
    // Waits between two uploads; the app's waits on a timer, tests replace it.
    using Pause = std::function<QCoro::Task<void>(std::chrono::milliseconds)>;

    struct Settings {
        QString documentsFolder;  // the reports go into its "CrashReports"
        QString appDataFolder;    // crash markers ("CrashMarkers") and the device identifier ("device_id")
        QString reportAPIEndpoint;
        AppIdentity app;
        Pause pause;                                     // null: a real timer
        std::chrono::milliseconds uploadTimeLimit{60'000};  // one upload, first byte to last
    };

    static constexpr int maxStoredReports = 10;
    static constexpr std::chrono::milliseconds kUploadSpacing{500};
    // Report files and markers larger than this are not read.
    static constexpr qint64 kMaxReportBytes = 8 << 20;

    // The app data folder of this user (also standing in for the documents
    // folder), the build-time endpoint (or its environment override), this
    // build.
    static Settings defaultSettings();
    explicit CrashReportService(Settings settings, QObject* parent = nullptr);
    // Stops monitoring when this instance monitors.
    ~CrashReportService() override;

    // The one instance of the app, made on first use on the main thread.
    static CrashReportService& shared();

    // Installs the crash handlers and starts the start-up work (runStartup)
    // without waiting for it. On the main thread, once.
    void startMonitoring();
    // Removes the crash handlers (and this process's marker when empty).
    void stopMonitoring();
    bool isMonitoring() const;

    // The start-up work, to be awaited: make the report folder, keep the ten
    // newest reports, turn the markers of crashed processes into reports,
    // then send every stored report, kUploadSpacing after each. Never throws.
    QCoro::Task<void> runStartup();

    // The stored ".json" reports, in listing order.
    QStringList getLocalReports() const;
    // Sends every stored report now.
    QCoro::Task<void> manualUploadAllReports();
    // Deletes every entry of the report folder, whatever its name.
    void clearAllReports();

    QString storageDirectory() const;
    QString markerDirectory() const;
    // The device identifier, a random UUID made once and kept in the app data
    // folder; none when it can be neither read nor stored.
    std::optional<QString> deviceIdentifier() const;
    // The nine-member description sent with each report.
    QJsonObject collectDeviceInfo() const;

private:
    struct State;
    static void cleanOldReports(const State& state);
    static void collectCrashMarkers(const State& state);
    static QCoro::Task<void> uploadPendingReports(std::shared_ptr<State> state);
    static QCoro::Task<void> uploadReport(std::shared_ptr<State> state, QString filePath);
    static QCoro::Task<void> runStartupOn(std::shared_ptr<State> state);

    std::shared_ptr<State> state_;
    bool monitoring_ = false;
};

}  // namespace ptt
