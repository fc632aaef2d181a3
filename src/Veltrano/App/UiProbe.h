#pragma once

// A look at the window from outside, for the end-to-end tests and the
// measurement script that drive the real app with X input: on SIGUSR1 the
// probe writes what the window shows to a JSON file (written to a temporary
// name, then renamed, so a reader never sees half of it):
//
//   {"seq": 3, "window": <X window id>, "width": 390, "height": 844, "frames": 41,
//    "items": [{"name": "loginButton", "x": 20, "y": 610, "w": 350, "h": 50},
//              {"name": "headerGroupName", ..., "text": "演示群组一"}, ...],
//    "texts": ["连接服务器", ...]}
//
// "items" are the visible items with an object name, in window coordinates,
// with their text where they have one; "texts" the plain strings of the
// visible items with a text (labels, fields) that lie inside the window;
// "frames" the frames the window has drawn since the probe was made. The
// app makes one only when VELTRANO_UI_PROBE names the file; it writes the
// file once when made (only then may SIGUSR1 be sent) and costs nothing
// until asked again but a count per frame.

#include <QObject>
#include <QString>

#include <atomic>
#include <memory>

class QQuickWindow;
class QSocketNotifier;

namespace ptt {

class UiProbe : public QObject {
public:
    // One probe per process: the signal handler has one pipe to write to.
    UiProbe(QQuickWindow* window, QString file, QObject* parent = nullptr);
    ~UiProbe() override;
    UiProbe(const UiProbe&) = delete;
    UiProbe& operator=(const UiProbe&) = delete;

    // The probe's answer now, as written on SIGUSR1.
    QByteArray snapshot();

private:
    void onRequest();

    QQuickWindow* window_;
    QString file_;
    int pipe_[2] = {-1, -1};
    QSocketNotifier* notifier_ = nullptr;
    int seq_ = 0;
    const std::shared_ptr<std::atomic<long long>> frames_ = std::make_shared<std::atomic<long long>>(0);
};

}  // namespace ptt
