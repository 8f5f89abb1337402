#include "service/health/alarms.h"
#include "common/addlog.h"

namespace health {

Limits limitsOf(const settings::AlarmSettings& a) {
    Limits l;
    l.silentPeriods = a.silentPeriods;
    l.unconfirmedPeriods = a.unconfirmedPeriods;
    l.frozenReadings = a.frozenReadings;
    l.threshold = a.threshold;
    l.thresholdClear = a.thresholdClear;
    l.thresholdReadings = a.thresholdReadings;
    return l;
}

Alarms::Alarms(Uploader& uploader, Radex& radex, QObject* parent)
    : QObject(parent), watch_(uploader, radex, monitor_) {
    connect(&monitor_, &HealthMonitor::changed, this, &Alarms::onChanged);
    connect(&monitor_, &HealthMonitor::noticed, this, [](const QString& line) { addLog(line); });
}

void Alarms::configure(const settings::AlarmSettings& alarms) {
    monitor_.setLimits(limitsOf(alarms));
    command_.setCommandLine(alarms.command);
}

void Alarms::onChanged(Check check, bool raised, const QString& cause) {
    addLog(raised ? raisedLine(check, cause) : clearedLine(check));
    command_.onChanged(check, raised, monitor_.lastReading());
}

} // namespace health
