#pragma once
#include <QObject>
#include <QString>
#include <memory>

class Settings;
class Uploader;
namespace health {
class HealthMonitor;
}

// MQTT and metrics as config.cfg asks for them, listening to the uploader: the object returned
// owns both (none when neither is on). Each front end calls it once, after its history is
// recorded from the same uploader, so a reading is in its month file before it is published.
// The health checks' edges go to MQTT as Home Assistant problem sensors.
std::unique_ptr<QObject> startIntegrations(const Settings& settings, Uploader& uploader,
                                           const health::HealthMonitor& health,
                                           const QString& portName, const QString& version);
