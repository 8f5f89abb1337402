#pragma once
#include "service/health/alarmcommand.h"
#include "service/health/healthmonitor.h"
#include "service/health/healthwatch.h"
#include "settings/alarmsettings.h"
#include <QObject>

class Radex;
class Uploader;

namespace health {

// The health checks of one program as its settings ask: fed by the uploader, each edge logged
// once and handed to the user's command. Each front end adds its own channels to monitor()'s
// signals (the station's service manager, the desktop's notifications and tray mark).
class Alarms : public QObject {
    Q_OBJECT
public:
    Alarms(Uploader& uploader, Radex& radex, QObject* parent = nullptr);

    void configure(const settings::AlarmSettings& alarms);
    HealthMonitor& monitor() { return monitor_; }
    AlarmCommand& command() { return command_; }

private slots:
    void onChanged(health::Check check, bool raised, const QString& cause);

private:
    HealthMonitor monitor_;
    HealthWatch watch_;
    AlarmCommand command_;
};

Limits limitsOf(const settings::AlarmSettings& alarms);

} // namespace health
