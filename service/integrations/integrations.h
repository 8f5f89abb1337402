#pragma once
#include "settings/integrationkeys.h"
#include <QObject>
#include <QString>
#include <memory>

class MetricsServer;
class MqttPublisher;
class Settings;
class Uploader;
namespace health {
class HealthMonitor;
}

// MQTT and metrics as config.cfg asks for them, listening to the uploader. Made after the
// history is recorded from the same uploader, so a reading is in its month file before it is
// published. The health checks' edges go to MQTT as Home Assistant problem sensors.
class Integrations : public QObject {
    Q_OBJECT
public:
    // Starts nothing yet: apply() does. The port's name makes MQTT's default prefix.
    Integrations(const Settings& settings, Uploader& uploader, const health::HealthMonitor& health,
                 QString portName, QString version, QObject* parent = nullptr);
    ~Integrations() override;

    // Starts, stops or makes again MQTT and the metrics as config.cfg holds them now; a part
    // whose section did not change runs on untouched (its connection, its counters).
    void apply();
    bool isRunning() const { return publisher_ || server_; }

private:
    void startMqtt(const settings::MqttSettings& mqtt);
    void startMetrics(const settings::MetricsSettings& metrics);

    const Settings& settings_;
    Uploader& uploader_;
    const health::HealthMonitor& health_;
    QString portName_;
    QString version_;
    bool applied_ = false;
    settings::MqttSettings mqtt_;       // as applied last
    settings::MetricsSettings metrics_; // as applied last
    std::unique_ptr<MqttPublisher> publisher_;
    std::unique_ptr<MetricsServer> server_;
};

// The station's: the integrations config.cfg asks for, applied; none when neither is on.
std::unique_ptr<QObject> startIntegrations(const Settings& settings, Uploader& uploader,
                                           const health::HealthMonitor& health,
                                           const QString& portName, const QString& version);
