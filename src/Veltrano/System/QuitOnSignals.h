#pragma once

#include <QObject>

class QSocketNotifier;

namespace ptt {

// Ends the event loop as a quit from the window would when the session asks
// the app to stop (SIGTERM at log-out, SIGINT, SIGHUP): what the stores hold
// back to pace their writes is written, and the live activities end, instead
// of the process being cut off by the signal's default action. A second
// signal while the first quit is under way ends the process at once.
class QuitOnSignals : public QObject {
public:
    explicit QuitOnSignals(QObject* parent = nullptr);
    ~QuitOnSignals() override;
    QuitOnSignals(const QuitOnSignals&) = delete;
    QuitOnSignals& operator=(const QuitOnSignals&) = delete;

    // False when the pipe could not be made (the signals keep their default).
    bool installed() const { return notifier_ != nullptr; }

private:
    void onSignal();

    int pipe_[2] = {-1, -1};
    QSocketNotifier* notifier_ = nullptr;
};

}  // namespace ptt
