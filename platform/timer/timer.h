#pragma once
#include <QObject>
#include <QTimer>
#include <cstdint>

namespace platform {

// The periods' timer: setting the period or the running state to the value it already
// has does nothing; changing the period of a running timer, or starting a stopped one,
// starts its count afresh; a period of 0 never ticks. A tick is never early, and ticks that
// fall due while the thread is blocked come once afterwards. Whoever binds timeout() guards
// its handler there.
class Timer : public QObject {
    Q_OBJECT
public:
    explicit Timer(QObject* parent = nullptr);

    // Milliseconds. A period the platform cannot run (negative, above kMaxInterval) raises
    // "Not enough timers available" when the timer is started with it.
    void setInterval(std::int64_t ms);
    std::int64_t interval() const { return interval_; }
    // A start the platform refuses raises "Not enough timers available" and leaves the timer
    // stopped, so the next start tries again.
    void setEnabled(bool enabled);
    bool isEnabled() const { return enabled_; }

    static constexpr std::int64_t kMaxInterval = 0x7fffffff;

signals:
    void timeout();

private:
    void apply();
    QTimer timer_{this}; // a child, so it follows the timer to another thread
    std::int64_t interval_ = 1000;
    bool enabled_ = false; // created stopped; owners start it
};

} // namespace platform
