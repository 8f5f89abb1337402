#pragma once
#include <QString>
#include <optional>

namespace platform {
class IniFile;
}

namespace settings {

// Section ALARMS of config.cfg: how long each health state must last before it is an alarm,
// the dose-rate level, and the command run at every edge. A count of 0 turns its check off; a
// value that is no number keeps the default.
struct AlarmSettings {
    int silentPeriods = 3;
    int unconfirmedPeriods = 6;
    int frozenReadings = 20;
    std::optional<double> threshold;      // µSv/h; empty: off
    std::optional<double> thresholdClear; // µSv/h; empty: the threshold
    int thresholdReadings = 3;
    QString command; // empty: none
};

AlarmSettings readAlarmSettings(const platform::IniFile& ini);
void writeAlarmSettings(platform::IniFile& ini, const AlarmSettings& alarms);

} // namespace settings
