#pragma once
#include "common/reading.h"
#include <QObject>
#include <QString>
#include <array>
#include <optional>

namespace health {

// The states a station can be in that make it useless without anyone being told. Each is
// raised once when it starts and cleared once when it ends.
enum class Check { Silent, Unconfirmed, Frozen, Threshold };
inline constexpr std::array kAllChecks{Check::Silent, Check::Unconfirmed, Check::Frozen,
                                       Check::Threshold};

// The name the alarm command and the integrations see: "silent", "unconfirmed", ...
QString checkName(Check check);

// Why a reading step made no reading.
enum class DeviceFault { PortMissing, NoAnswer, DataMismatch };
// What became of a reading step's submission while uploading.
enum class SubmissionResult { Confirmed, Refused, Failed, NotSubmitted };

// How long each state must last before it counts; a count of 0 turns its check off.
struct Limits {
    int silentPeriods = 3;
    int unconfirmedPeriods = 6;
    int frozenReadings = 20;
    std::optional<double> threshold;      // µSv/h; none: off
    std::optional<double> thresholdClear; // µSv/h; none: the threshold itself
    int thresholdReadings = 3;
};

// Watches the readings and the submissions' outcomes, one reading step at a time, and says
// when a check changes state. It keeps only counters and the last reading, so it costs the
// same after a year as after a minute.
class HealthMonitor : public QObject {
    Q_OBJECT
public:
    explicit HealthMonitor(QObject* parent = nullptr);

    void setLimits(const Limits& limits);
    const Limits& limits() const { return limits_; }

    bool isRaised(Check check) const { return state(check).raised; }
    // The cause the check was raised with, or empty.
    QString cause(Check check) const { return state(check).cause; }
    // One short line for a service manager's status: the last reading and what is raised.
    QString summary() const;
    const std::optional<Reading>& lastReading() const { return last_; }

public slots:
    void onReadingMade(const Reading& reading);
    void onReadingFailed(health::DeviceFault fault);
    void onSubmission(health::SubmissionResult result);
    // Switching uploading off ends the unconfirmed state: nothing is expected of the network.
    void onUploadingChanged(bool on);

signals:
    // A check started (raised) or ended; cause says why, in words for a log line.
    void changed(health::Check check, bool raised, const QString& cause);
    // Something worth a line that is no alarm (the accumulated dose went backwards).
    void noticed(const QString& message);

private:
    struct State {
        bool raised = false;
        QString cause;
    };
    State& state(Check check) { return states_[static_cast<size_t>(check)]; }
    const State& state(Check check) const { return states_[static_cast<size_t>(check)]; }
    void set(Check check, bool raised, const QString& cause = {});
    void watchThreshold(const Reading& reading);

    Limits limits_;
    std::array<State, kAllChecks.size()> states_{};
    std::optional<Reading> last_;
    int failedSteps_ = 0;
    int unconfirmedSteps_ = 0;
    int sameReadings_ = 0;
    int aboveReadings_ = 0;
    bool uploading_ = true;
};

// Log lines of a check's edge.
QString raisedLine(Check check, const QString& cause);
QString clearedLine(Check check);

} // namespace health
