/*
 * Writes a bus configuration into the given folder, launches dbus-daemon on it and reads back the
 * address the daemon prints. The constructor does all of this and blocks meanwhile; each early
 * return leaves the address empty and the failure text set, which is how a caller tells the
 * outcome. The destructor ends the daemon, even one that started but printed no address.
 */
#include "support/qt/PrivateSessionBus.h"

#include <QElapsedTimer>
#include <QFile>
#include <QStandardPaths>

namespace ptt::test {

namespace {
constexpr int kStartLimitMs = 10'000;
}  // namespace

PrivateSessionBus::PrivateSessionBus(const QString& folder) {
    const QString dbusDaemon = QStandardPaths::findExecutable(QStringLiteral("dbus-daemon"));
    if (dbusDaemon.isEmpty()) {
        failure_ = QStringLiteral("dbus-daemon is not installed");
        return;
    }
    QFile config(folder + QStringLiteral("/bus.conf"));
    if (!config.open(QIODevice::WriteOnly)) {
        failure_ = QStringLiteral("cannot write the bus configuration");
        return;
    }
    config.write(QStringLiteral("<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN\"\n"
                                " \"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
                                "<busconfig>\n"
                                "  <type>session</type>\n"
                                "  <listen>unix:path=%1/bus</listen>\n"
                                "  <auth>EXTERNAL</auth>\n"
                                "  <policy context=\"default\">\n"
                                "    <allow send_destination=\"*\" eavesdrop=\"true\"/>\n"
                                "    <allow eavesdrop=\"true\"/>\n"
                                "    <allow own=\"*\"/>\n"
                                "  </policy>\n"
                                "</busconfig>\n")
                     .arg(folder)
                     .toUtf8());
    // Closing flushes QFile's buffer, so the daemon started below reads the whole configuration.
    config.close();

    daemon_ = std::make_unique<QProcess>();
    daemon_->setProgram(dbusDaemon);
    // --nofork keeps the daemon our direct child, so that terminate() and waitForFinished() in the
    // destructor act on the bus itself.
    daemon_->setArguments({QStringLiteral("--config-file=") + config.fileName(), QStringLiteral("--nofork"),
                           QStringLiteral("--print-address=1")});
    daemon_->setProcessChannelMode(QProcess::SeparateChannels);
    daemon_->setStandardErrorFile(QProcess::nullDevice());
    daemon_->start();
    if (!daemon_->waitForStarted(kStartLimitMs)) {
        failure_ = QStringLiteral("dbus-daemon did not start: ") + daemon_->errorString();
        return;
    }
    // Waiting in slices of 100 ms for a complete line avoids taking half an address when the
    // output arrives in pieces.
    QElapsedTimer waited;
    waited.start();
    while (!daemon_->canReadLine() && waited.elapsed() < kStartLimitMs) daemon_->waitForReadyRead(100);
    address_ = QString::fromUtf8(daemon_->readLine()).trimmed();
    if (address_.isEmpty()) failure_ = QStringLiteral("dbus-daemon printed no address");
}

PrivateSessionBus::~PrivateSessionBus() {
    // There is no process when dbus-daemon was not found or the configuration could not be
    // written.
    if (!daemon_ || daemon_->state() == QProcess::NotRunning) return;
    daemon_->terminate();
    if (!daemon_->waitForFinished(5'000)) {
        daemon_->kill();
        daemon_->waitForFinished(1'000);
    }
}

}  // namespace ptt::test
