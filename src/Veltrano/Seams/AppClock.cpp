#include "Veltrano/Seams/AppClock.h"

#include <QPointer>
#include <QTimer>

#include "PTTInfra/Runtime/Clock.h"

namespace ptt {

namespace {

class QtTimerHandle final : public AppTimer {
public:
    explicit QtTimerHandle(QTimer* timer) : timer_(timer) {}
    ~QtTimerHandle() override = default;

    void cancel() override {
        if (timer_) {
            timer_->stop();
            timer_->deleteLater();
            timer_ = nullptr;
        }
    }
    bool isActive() const override { return timer_ && timer_->isActive(); }

private:
    QPointer<QTimer> timer_;
};

std::shared_ptr<AppTimer> startTimer(std::chrono::milliseconds delay, QObject* context, std::function<void()> fn,
                                     bool repeat) {
    // The timer belongs to the context, so it ends with it.
    auto* timer = new QTimer(context);
    timer->setTimerType(Qt::PreciseTimer);
    timer->setSingleShot(!repeat);
    timer->setInterval(delay);
    QObject::connect(timer, &QTimer::timeout, timer, [timer, fn = std::move(fn), repeat] {
        if (!repeat) timer->deleteLater();
        fn();
    });
    timer->start();
    return std::make_shared<QtTimerHandle>(timer);
}

}  // namespace

double QtAppClock::now() const {
    return SystemClock::instance().wallSecondsSinceReferenceDate();
}

int64_t QtAppClock::monotonicMs() const {
    return std::chrono::duration_cast<std::chrono::milliseconds>(SystemClock::instance().now().time_since_epoch())
        .count();
}

std::shared_ptr<AppTimer> QtAppClock::singleShot(std::chrono::milliseconds delay, QObject* context,
                                                 std::function<void()> fn) {
    return startTimer(delay, context, std::move(fn), false);
}

std::shared_ptr<AppTimer> QtAppClock::repeating(std::chrono::milliseconds period, QObject* context,
                                                std::function<void()> fn) {
    return startTimer(period, context, std::move(fn), true);
}

}  // namespace ptt
