/*
 * Turns marker files left by crashed processes into JSON reports, posts them to a server and
 * deletes those it accepts. Starting the monitor installs signal handlers with a new marker path
 * and a prepared header, then trims old reports, collects markers and uploads, in that order. The
 * coroutines hold the shared State instead of the service, so an upload can go on after the
 * service is gone. A report whose upload fails stays on disk for a later run, unless the cap on
 * stored reports or a clear removes it first.
 */
#include "Veltrano/System/CrashReportService.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QCoroNetworkReply>
#include <QCoreApplication>
#include <QCoroTimer>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QMetaObject>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QStandardPaths>
#include <QSysInfo>
#include <QTimer>

#include <algorithm>
#include <vector>

#include "PTTInfra/Network/HttpUrl.h"
#include "PTTInfra/Runtime/Uuid.h"
#include "PTTInfra/Storage/PrivateFiles.h"
#include "Veltrano/System/CrashSignalHandler.h"

namespace ptt {

namespace {

const QString kReportFolder = QStringLiteral("CrashReports");
const QString kMarkerFolder = QStringLiteral("CrashMarkers");
const QString kDeviceIdFile = QStringLiteral("device_id");

QString isoUtc(const QDateTime& time) {
    return time.toUTC().toString(Qt::ISODate);
}

// Every entry of a folder, hidden ones too, in the order the file system
// lists them; none when the folder cannot be listed.
std::optional<QFileInfoList> listFolder(const QString& path) {
    QDir dir(path);
    if (!dir.exists() || !dir.isReadable()) return std::nullopt;
    return dir.entryInfoList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System, QDir::Unsorted);
}

bool isReport(const QFileInfo& entry) {
    // suffix() is what follows the last dot, compared with case: "a.b.json" counts, "a.JSON" does
    // not.
    return entry.suffix() == QLatin1String("json");
}

// When the file was made: its birth time where the file system keeps one,
// else its last change (report files are written once, by a rename). None
// when neither can be read.
std::optional<std::pair<qint64, qint64>> creationTime(const QString& path) {
    const QByteArray native = QFile::encodeName(path);
    struct statx status {};
    // Without following links, a link is dated by itself and not by its target.
    if (::statx(AT_FDCWD, native.constData(), AT_SYMLINK_NOFOLLOW, STATX_BTIME | STATX_MTIME, &status) != 0)
        return std::nullopt;
    // statx can succeed without a birth time, so the mask decides which field holds a value. Pairs
    // compare by seconds first, then nanoseconds.
    if ((status.stx_mask & STATX_BTIME) != 0) return std::pair<qint64, qint64>{status.stx_btime.tv_sec, status.stx_btime.tv_nsec};
    if ((status.stx_mask & STATX_MTIME) != 0) return std::pair<qint64, qint64>{status.stx_mtime.tv_sec, status.stx_mtime.tv_nsec};
    return std::nullopt;
}

QString firstLine(const QString& path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) return {};
    // The bound of 256 bytes keeps a file without line breaks from being read whole.
    return QString::fromUtf8(file.readLine(256)).trimmed();
}

QString deviceModel() {
    // The board's product name where the firmware tells it, else the kind of
    // processor.
    const QString product = firstLine(QStringLiteral("/sys/class/dmi/id/product_name"));
    return product.isEmpty() ? QSysInfo::currentCpuArchitecture() : product;
}

// A line break inside a value would start a new line in the marker's header, which
// reportFromMarker would take for another key or for the start of the backtrace.
QString oneLine(QString text) {
    text.replace(QLatin1Char('\n'), QLatin1Char(' '));
    text.replace(QLatin1Char('\r'), QLatin1Char(' '));
    return text;
}

// Collects until the limit, the end of the file or an error; after an error the bytes read so far
// are still returned. With a limit of 10000, a first full read gives 8192 bytes and the second is
// trimmed to 1808.
QByteArray readAtMost(int fd, qint64 limit) {
    QByteArray data;
    char buffer[8192];
    while (data.size() < limit) {
        const ssize_t n = ::read(fd, buffer, sizeof(buffer));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        data.append(buffer, static_cast<qsizetype>(std::min<qint64>(n, limit - data.size())));
    }
    return data;
}

// The report made of one crash marker, and the time it is named after.
struct MarkerReport {
    QDateTime time;
    QJsonObject report;
};

// Reads "key=value" lines up to "backtrace:", then takes each non-empty line as one entry of the
// call stack. Unknown keys and numbers that do not parse are left out, so a marker cut short still
// makes a report. For example "signal=11", "time=0", "backtrace:" and one more line give signal
// 11, the time 1970-01-01T00:00:00Z and a stack of one entry.
MarkerReport reportFromMarker(const QByteArray& text, qint64 fallbackSeconds) {
    QJsonObject metaData;
    QJsonArray callStack;
    bool inBacktrace = false;
    std::optional<qint64> seconds;
    for (const QByteArray& raw : text.split('\n')) {
        const QString line = QString::fromUtf8(raw).trimmed();
        if (line.isEmpty()) continue;
        // Tested before the key lookup, so a stack line that contains "=" is not mistaken for a
        // key.
        if (inBacktrace) {
            callStack.append(line);
            continue;
        }
        if (line == QLatin1String("backtrace:")) {
            inBacktrace = true;
            continue;
        }
        const qsizetype equals = line.indexOf(QLatin1Char('='));
        // Covers both a line without "=" (-1) and one with an empty key (0).
        if (equals <= 0) continue;
        const QString key = line.left(equals);
        // Split at the first "=" only, so a value may contain further ones.
        const QString value = line.mid(equals + 1);
        bool ok = false;
        if (key == QLatin1String("signal")) {
            const int number = value.toInt(&ok);
            if (ok) {
                metaData.insert(QStringLiteral("signal"), number);
                metaData.insert(QStringLiteral("signalName"), QString::fromStdString(crash_signals::signalName(number)));
            }
        } else if (key == QLatin1String("time")) {
            const qint64 value64 = value.toLongLong(&ok);
            // Stays unset when the number does not parse; time=0 is a real value and does not
            // trigger the fallback.
            if (ok) seconds = value64;
        } else if (key == QLatin1String("pid")) {
            const qint64 pid = value.toLongLong(&ok);
            if (ok) metaData.insert(QStringLiteral("pid"), pid);
        } else if (key == QLatin1String("address")) {
            metaData.insert(QStringLiteral("faultAddress"), value);
        } else if (key == QLatin1String("version")) {
            metaData.insert(QStringLiteral("appVersion"), value);
        } else if (key == QLatin1String("build")) {
            metaData.insert(QStringLiteral("appBuild"), value);
        }
    }
    QDateTime time = QDateTime::fromSecsSinceEpoch(seconds.value_or(fallbackSeconds), Qt::UTC);
    // A number that gives no valid date is replaced by the fallback, which the caller takes from
    // the marker's last change.
    if (!time.isValid()) time = QDateTime::fromSecsSinceEpoch(fallbackSeconds, Qt::UTC);
    QJsonObject diagnostic{{QStringLiteral("diagnosticMetaData"), metaData}, {QStringLiteral("callStack"), callStack}};
    // A crash is a moment, so begin and end are equal.
    QJsonObject report{{QStringLiteral("timeStampBegin"), isoUtc(time)},
                       {QStringLiteral("timeStampEnd"), isoUtc(time)},
                       {QStringLiteral("crashDiagnostics"), QJsonArray{diagnostic}}};
    return {time, report};
}

}  // namespace

// What the coroutines need to outlive the service. Each takes a shared pointer to it, which keeps
// the network manager alive while a reply is pending.
struct CrashReportService::State {
    Settings settings;
    QNetworkAccessManager network;

    QString storageDirectory() const { return settings.documentsFolder + QLatin1Char('/') + kReportFolder; }
    QString markerDirectory() const { return settings.appDataFolder + QLatin1Char('/') + kMarkerFolder; }

    // Returns the stored id, or makes and stores a new one when the file is absent or its first
    // line is no UUID. An id that could not be written is not returned, since the next call would
    // make a different one; deviceInfo then says "unknown".
    std::optional<QString> deviceIdentifier() const {
        const QString path = settings.appDataFolder + QLatin1Char('/') + kDeviceIdFile;
        if (const auto stored = Uuid::parse(firstLine(path).toStdString())) return QString::fromStdString(stored->toString());
        const QString made = QString::fromStdString(Uuid::random().toString());
        if (!private_files::write(path, made.toLatin1() + '\n')) return std::nullopt;
        return made;
    }

    QJsonObject deviceInfo() const {
        // Fills in for absent values, so the object has the same keys whatever is known.
        const QString unknown = QStringLiteral("unknown");
        return QJsonObject{
            {QStringLiteral("appVersion"), settings.app.version.value_or(unknown)},
            {QStringLiteral("appBuild"), settings.app.build.value_or(unknown)},
            {QStringLiteral("bundleIdentifier"), settings.app.bundleIdentifier.value_or(unknown)},
            {QStringLiteral("deviceModel"), deviceModel()},
            {QStringLiteral("deviceName"), QSysInfo::machineHostName()},
            {QStringLiteral("systemName"), QSysInfo::productType()},
            {QStringLiteral("systemVersion"), QSysInfo::productVersion()},
            {QStringLiteral("identifierForVendor"), deviceIdentifier().value_or(unknown)},
            {QStringLiteral("timestamp"), isoUtc(QDateTime::currentDateTimeUtc())},
        };
    }

    // The order is the file system's, not by age. A folder that cannot be listed counts as empty.
    QStringList reports() const {
        QStringList paths;
        const auto entries = listFolder(storageDirectory());
        if (!entries) return paths;
        for (const QFileInfo& entry : *entries) {
            if (isReport(entry)) paths.append(entry.absoluteFilePath());
        }
        return paths;
    }
};

CrashReportService::Settings CrashReportService::defaultSettings() {
    Settings settings;
    QString folder = QStandardPaths::writableLocation(QStandardPaths::AppDataLocation);
    if (folder.isEmpty()) folder = QDir::homePath() + QStringLiteral("/Documents");
    // Both point to one folder; reports and markers stay apart in its two subfolders, and the
    // device id file lies beside them.
    settings.documentsFolder = folder;
    settings.appDataFolder = folder;
    settings.reportAPIEndpoint = maker_site::crashReportEndpoint();
    settings.app = AppIdentity::current();
    return settings;
}

CrashReportService::CrashReportService(Settings settings, QObject* parent)
    : QObject(parent), state_(std::make_shared<State>()) {
    state_->settings = std::move(settings);
    // Filled in here so that uploadPendingReports can call it without a test; a pause given in the
    // settings takes the place of the real wait.
    if (!state_->settings.pause) {
        // Captures nothing and takes the wait by value: a coroutine lambda's captures live in the
        // closure and not in its frame, while parameters are copied into the frame.
        state_->settings.pause = [](std::chrono::milliseconds wait) -> QCoro::Task<void> {
            co_await QCoro::sleepFor(wait);
        };
    }
}

CrashReportService::~CrashReportService() {
    // Takes away the handlers only; a startup run still in flight goes on with its own hold on the
    // state.
    stopMonitoring();
}

CrashReportService& CrashReportService::shared() {
    // Never destroyed: the crash handlers refer to it for the process's life.
    static CrashReportService* instance = new CrashReportService(defaultSettings());
    return *instance;
}

QString CrashReportService::storageDirectory() const {
    return state_->storageDirectory();
}

QString CrashReportService::markerDirectory() const {
    return state_->markerDirectory();
}

std::optional<QString> CrashReportService::deviceIdentifier() const {
    return state_->deviceIdentifier();
}

QJsonObject CrashReportService::collectDeviceInfo() const {
    return state_->deviceInfo();
}

// --- Monitoring --------------------------------------------------------------------

void CrashReportService::startMonitoring() {
    // A repeated call neither installs again nor starts a second run. After a failed install the
    // flag is still false, so the next call tries again and repeats the startup run as well.
    if (monitoring_) return;
    const QString folder = markerDirectory();
    // Without the folder there are no handlers in this process, but the startup run below still
    // handles what is already stored.
    if (private_files::makeDirectory(folder)) {
        const AppIdentity& app = state_->settings.app;
        // Process ids are reused, so the random part keeps this name apart from a marker an
        // earlier process left behind.
        const QString marker = folder + QStringLiteral("/%1-%2.marker")
                                            .arg(QCoreApplication::applicationPid())
                                            .arg(QString::fromStdString(Uuid::random().toString()));
        // Built ahead of any crash, because a signal handler must not allocate memory. The keys
        // are those reportFromMarker looks for; an absent version or build leaves its line out.
        QString header = QStringLiteral("pid=%1\n").arg(QCoreApplication::applicationPid());
        if (app.version) header += QStringLiteral("version=%1\n").arg(oneLine(*app.version));
        if (app.build) header += QStringLiteral("build=%1\n").arg(oneLine(*app.build));
        monitoring_ = crash_signals::install(QFile::encodeName(marker).toStdString(), header.toStdString());
    }
    (void)runStartupOn(state_);
}

void CrashReportService::stopMonitoring() {
    // Also leaves the handlers alone when this object did not install them, as in the destructor
    // of a service that was never started.
    if (!monitoring_) return;
    crash_signals::uninstall();
    monitoring_ = false;
}

bool CrashReportService::isMonitoring() const {
    return monitoring_;
}

QCoro::Task<void> CrashReportService::runStartup() {
    return runStartupOn(state_);
}

// The pointer is taken by value, so the coroutine's frame owns a share of the state. A QCoro task
// starts at once, so the folder work is done before the caller gets control back; only the uploads
// wait.
QCoro::Task<void> CrashReportService::runStartupOn(std::shared_ptr<State> state) {
    // One after the other, so that no report is sent twice and no step
    // trips over a file another removed.
    private_files::makeDirectory(state->storageDirectory());
    // Before collecting, so a report made from a marker in this run is not trimmed ahead of its
    // first upload. The folder may therefore exceed the cap until the next run.
    cleanOldReports(*state);
    collectCrashMarkers(*state);
    co_await uploadPendingReports(state);
}

// --- The report folder -------------------------------------------------------------

void CrashReportService::cleanOldReports(const State& state) {
    const auto entries = listFolder(state.storageDirectory());
    if (!entries) return;
    struct Entry {
        QString path;
        std::optional<std::pair<qint64, qint64>> created;
    };
    std::vector<Entry> reports;
    for (const QFileInfo& entry : *entries) {
        // Times are read once, ahead of the sort; reading them in the comparison would cost system
        // calls each time and could give an inconsistent order if a file changed.
        if (isReport(entry)) reports.push_back({entry.absoluteFilePath(), creationTime(entry.absoluteFilePath())});
    }
    if (reports.size() <= static_cast<size_t>(maxStoredReports)) return;
    // Oldest first; an unknown date counts as the most distant past.
    std::stable_sort(reports.begin(), reports.end(),
                     [](const Entry& a, const Entry& b) { return a.created < b.created; });
    // The check above keeps this unsigned subtraction from wrapping. With a cap of 10 and 13
    // reports it gives 3, and entries 0 to 2, the oldest, go.
    const size_t excess = reports.size() - static_cast<size_t>(maxStoredReports);
    for (size_t i = 0; i < excess; ++i) QFile::remove(reports[i].path);
}

// Makes one report of each marker that is not empty and whose process has ended. A marker that
// cannot be opened, locked or examined is passed over and stays for a later run.
void CrashReportService::collectCrashMarkers(const State& state) {
    const auto entries = listFolder(state.markerDirectory());
    if (!entries) return;
    for (const QFileInfo& entry : *entries) {
        if (entry.suffix() != QLatin1String("marker") || !entry.isFile()) continue;
        const QByteArray path = QFile::encodeName(entry.absoluteFilePath());
        // isFile() follows links, so O_NOFOLLOW is what refuses a marker that is a link.
        const int fd = ::open(path.constData(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
        if (fd < 0) continue;
        // A process that is still running holds its marker locked.
        if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
            ::close(fd);
            continue;
        }
        // Asked of the open file after the lock is held, since the size from the listing may be
        // older than the owner's last write.
        struct stat status {};
        if (::fstat(fd, &status) != 0) {
            ::close(fd);
            continue;
        }
        if (status.st_size == 0) {
            // Its process ended without crashing.
            ::unlink(path.constData());
            ::close(fd);
            continue;
        }
        // Text beyond the limit is left out of the report and goes with the marker once the report
        // is written.
        const QByteArray text = readAtMost(fd, kMaxReportBytes);
        const MarkerReport made = reportFromMarker(text, static_cast<qint64>(status.st_mtim.tv_sec));
        const QString name = QStringLiteral("crash_%1.json").arg(isoUtc(made.time));
        const bool written = private_files::write(state.storageDirectory() + QLatin1Char('/') + name,
                                                  QJsonDocument(made.report).toJson(QJsonDocument::Compact));
        // A marker whose report could not be written waits for the next start.
        if (written) ::unlink(path.constData());
        ::close(fd);
    }
}

QStringList CrashReportService::getLocalReports() const {
    return state_->reports();
}

void CrashReportService::clearAllReports() {
    // Empties the folder of everything, not only of .json files. The folder itself stays, and so
    // do the markers, which may become reports at the next startup run.
    const auto entries = listFolder(storageDirectory());
    if (!entries) return;
    for (const QFileInfo& entry : *entries) {
        // A link to a folder is removed as a link; removing it recursively would delete the
        // contents of its target.
        if (entry.isDir() && !entry.isSymLink())
            QDir(entry.absoluteFilePath()).removeRecursively();
        else
            QFile::remove(entry.absoluteFilePath());
    }
}

// --- Uploads -------------------------------------------------------------------------

QCoro::Task<void> CrashReportService::manualUploadAllReports() {
    // Sends what is already stored, without trimming or collecting markers first.
    return uploadPendingReports(state_);
}

QCoro::Task<void> CrashReportService::uploadPendingReports(std::shared_ptr<State> state) {
    // The list is taken once; each report is followed by the pause, the last
    // one too.
    const QStringList reports = state->reports();
    for (const QString& report : reports) {
        // Awaited one by one, so a single run has one request open at a time. A report deleted
        // since the listing fails to open and is skipped.
        co_await uploadReport(state, report);
        co_await state->settings.pause(kUploadSpacing);
    }
}

// Sends one report together with the device's data. Every early return leaves the file in place,
// and none tells the caller, so the loop goes on to the next report. Both parameters are values
// because the frame needs them after the caller's own may be gone.
QCoro::Task<void> CrashReportService::uploadReport(std::shared_ptr<State> state, QString filePath) {
    QFile file(filePath);
    // A report of exactly kMaxReportBytes is still sent; a larger one is skipped in each run.
    if (!file.open(QIODevice::ReadOnly) || file.size() > kMaxReportBytes) co_return;
    const QByteArray content = file.readAll();
    file.close();
    const std::optional<QUrl> url = httpUrl(state->settings.reportAPIEndpoint);
    if (!url) co_return;

    QNetworkRequest request(*url);
    request.setHeader(QNetworkRequest::ContentTypeHeader, QByteArrayLiteral("application/json"));
    QJsonParseError error{};
    const QJsonDocument parsed = QJsonDocument::fromJson(content, &error);
    // Content that does not parse is sent as an empty object, so the device data still arrives and
    // an accepted request clears the damaged file.
    QJsonValue crashData = QJsonObject();
    if (error.error == QJsonParseError::NoError) {
        if (parsed.isObject()) crashData = parsed.object();
        if (parsed.isArray()) crashData = parsed.array();
    }
    // Describes the app and system at the time of sending; the version that crashed is in the
    // report's own metadata, when its marker named it.
    const QJsonObject body{{QStringLiteral("crashData"), crashData},
                           {QStringLiteral("deviceInfo"), state->deviceInfo()}};

    QNetworkReply* reply = state->network.post(request, QJsonDocument(body).toJson(QJsonDocument::Compact));
    // Releases the reply on every way out. It must be deleteLater: the coroutine can resume from
    // within the reply's own finished signal, where a direct delete would destroy the sender.
    const std::unique_ptr<QNetworkReply, void (*)(QNetworkReply*)> owner(reply,
                                                                         [](QNetworkReply* r) { r->deleteLater(); });
    bool timedOut = false;
    QTimer deadline;
    deadline.setSingleShot(true);
    QObject::connect(&deadline, &QTimer::timeout, reply, [reply, &timedOut] {
        timedOut = true;
        // Queued, because abort() emits finished at once: called directly, it could resume the
        // coroutine and destroy the timer while its timeout signal is still being delivered.
        QMetaObject::invokeMethod(reply, &QNetworkReply::abort, Qt::QueuedConnection);
    });
    deadline.start(state->settings.uploadTimeLimit);
    co_await reply;
    deadline.stop();
    // Tested before the status, since an aborted reply may already carry a 200 from headers that
    // arrived in time.
    if (timedOut) co_return;

    const QVariant status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
    // No status means no HTTP answer came, for example because the host could not be reached.
    if (!status.isValid()) co_return;
    const int code = status.toInt();
    // Accepted: the report is done. Anything else keeps it for the next start.
    if (code >= 200 && code <= 299) QFile::remove(filePath);
}

}  // namespace ptt
