#pragma once

// Opens an address with the desktop's launcher program (xdg-open, which
// Qt's desktop services start too), and hears how it ends: a launcher that
// cannot be started, or that exits with an error (xdg-open on a desktop
// without a browser), is told as a failure the screen can say. Qt's own
// openUrl only answers whether the launcher started.
//
// A launcher still running after `patience` has handed the address to a
// program that stays in its place (some browsers run in the launcher's
// process while their window is open): that counts as opened, and the
// process is left to end on its own.
//
// Main thread; the patience runs on the app's clock.

#include <QString>
#include <QStringList>
#include <QUrl>

#include <chrono>
#include <memory>

#include "Veltrano/Map/MapTabModel.h"

namespace ptt {

class AppClock;

class DesktopUrlLauncher {
public:
    static constexpr std::chrono::milliseconds kPatience{5000};

    // `program` with `arguments` and the address last; "xdg-open" by default.
    explicit DesktopUrlLauncher(std::shared_ptr<AppClock> clock, QString program = QStringLiteral("xdg-open"),
                                QStringList arguments = {}, std::chrono::milliseconds patience = kPatience);

    QCoro::Task<map::LaunchOutcome> open(QUrl url) const;
    // open() as the map's opener; the launcher is copied into it.
    map::UrlOpener opener() const;

private:
    std::shared_ptr<AppClock> clock_;
    QString program_;
    QStringList arguments_;
    std::chrono::milliseconds patience_;
};

}  // namespace ptt
