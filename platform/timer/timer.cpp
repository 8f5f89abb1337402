#include "platform/timer/timer.h"
#include "common/errors.h"

namespace platform {

Timer::Timer(QObject* parent) : QObject(parent) {
    // A coarse timer may fire up to 5% early; a period's tick must never come early.
    timer_.setTimerType(Qt::PreciseTimer);
    connect(&timer_, &QTimer::timeout, this, &Timer::timeout);
}

void Timer::setInterval(std::int64_t ms) {
    if (ms == interval_)
        return;
    interval_ = ms;
    apply();
}

void Timer::setEnabled(bool enabled) {
    if (enabled == enabled_)
        return;
    enabled_ = enabled;
    apply();
}

void Timer::apply() {
    timer_.stop();
    if (!enabled_ || interval_ == 0)
        return;
    if (interval_ > 0 && interval_ <= kMaxInterval)
        timer_.start(static_cast<int>(interval_));
    // A refused start leaves the timer without an id, though Qt may still call it active.
    if (!timer_.isActive() || timer_.timerId() <= 0) {
        timer_.stop();
        enabled_ = false;
        throw ProgramError(QStringLiteral("Not enough timers available"));
    }
}

} // namespace platform
