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

// A timer that belongs to the context, so it ends with it.
QTimer* preciseTimer(QObject* context, bool singleShot) {
    auto* timer = new QTimer(context);
    timer->setTimerType(Qt::PreciseTimer);
    timer->setSingleShot(singleShot);
    return timer;
}

std::shared_ptr<AppTimer> startTimer(std::chrono::milliseconds delay, QObject* context, std::function<void()> fn,
                                     bool repeat) {
    auto* timer = preciseTimer(context, !repeat);
    timer->setInterval(delay);
    QObject::connect(timer, &QTimer::timeout, timer, [timer, fn = std::move(fn), repeat] {
        if (!repeat) timer->deleteLater();
        fn();
    });
    timer->start();
    return std::make_shared<QtTimerHandle>(timer);
}

// An alarm over the clock's own single shots.
class SingleShotAlarm final : public AppAlarm {
public:
    SingleShotAlarm(AppClock& clock, QObject* context, std::function<void()> fn)
        : clock_(clock), context_(context), fn_(std::move(fn)) {}
    ~SingleShotAlarm() override { stop(); }

    void start(std::chrono::milliseconds delay) override {
        stop();
        if (!context_) return;
        pending_ = clock_.singleShot(delay, context_, [this] {
            pending_.reset();
            fn_();
        });
    }
    void stop() override {
        if (pending_) pending_->cancel();
        pending_.reset();
    }
    bool isActive() const override { return pending_ && pending_->isActive(); }

private:
    AppClock& clock_;
    QPointer<QObject> context_;
    std::function<void()> fn_;
    std::shared_ptr<AppTimer> pending_;
};

// One timer for the alarm's life.
class QtAlarm final : public AppAlarm {
public:
    QtAlarm(QObject* context, std::function<void()> fn) : timer_(preciseTimer(context, true)) {
        QObject::connect(timer_, &QTimer::timeout, timer_, std::move(fn));
    }
    ~QtAlarm() override { delete timer_.data(); }

    void start(std::chrono::milliseconds delay) override {
        if (timer_) timer_->start(delay);
    }
    void stop() override {
        if (timer_) timer_->stop();
    }
    bool isActive() const override { return timer_ && timer_->isActive(); }

private:
    QPointer<QTimer> timer_;
};

}  // namespace

std::unique_ptr<AppAlarm> AppClock::alarm(QObject* context, std::function<void()> fn) {
    return std::make_unique<SingleShotAlarm>(*this, context, std::move(fn));
}

std::unique_ptr<AppAlarm> QtAppClock::alarm(QObject* context, std::function<void()> fn) {
    return std::make_unique<QtAlarm>(context, std::move(fn));
}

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
