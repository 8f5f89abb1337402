#include "platform/timer.h"
#include "common/errors.h"
#include "common/guard.h"

namespace platform {

Timer::Timer(QObject* parent) : QObject(parent) {
    timer_.setTimerType(Qt::CoarseTimer);
    connect(&timer_, &QTimer::timeout, this, [this] {
        if (OnTimer)
            Guarded(OnTimer);
    });
}

void Timer::SetInterval(std::int64_t ms) {
    if (ms == interval_)
        return;
    interval_ = ms;
    apply();
}

void Timer::SetEnabled(bool enabled) {
    if (enabled == enabled_)
        return;
    enabled_ = enabled;
    apply();
}

void Timer::apply() {
    timer_.stop();
    if (!enabled_ || interval_ == 0)
        return;
    if (interval_ < 0 || interval_ > kMaxInterval)
        throw ProgramError(QStringLiteral("Not enough timers available"));
    timer_.start(static_cast<int>(interval_));
    if (!timer_.isActive())
        throw ProgramError(QStringLiteral("Not enough timers available"));
}

} // namespace platform
