#include "service/integrations/integrations.h"
#include "common/addlog.h"
#include "device/radex.h"
#include "service/health/healthmonitor.h"
#include "service/history/historyrecord.h"
#include "service/metrics/metricsserver.h"
#include "service/mqtt/mqttpublisher.h"
#include "service/uploader.h"
#include "settings/settings.h"

Integrations::Integrations(const Settings& settings, Uploader& uploader,
                           const health::HealthMonitor& health, QString portName, QString version,
                           QObject* parent)
    : QObject(parent), settings_(settings), uploader_(uploader), health_(health),
      portName_(std::move(portName)), version_(std::move(version)) {}

Integrations::~Integrations() = default;

void Integrations::apply() {
    const settings::MqttSettings mqtt = settings_.mqtt(portName_);
    const settings::MetricsSettings metrics = settings_.metrics();
    const bool first = !applied_;
    applied_ = true;
    if (first || mqtt != mqtt_) {
        const bool wasOn = mqtt_.enabled;
        publisher_.reset(); // its goodbye goes to the old broker before the new one is asked
        mqtt_ = mqtt;
        if (mqtt.enabled)
            startMqtt(mqtt);
        else if (wasOn)
            addLog(QStringLiteral("[INFO] MQTT: switched off."));
    }
    if (first || metrics != metrics_) {
        const bool wasOn = metrics_.enabled;
        server_.reset(); // frees the port, which the new settings may name again
        metrics_ = metrics;
        if (metrics.enabled)
            startMetrics(metrics);
        else if (wasOn)
            addLog(QStringLiteral("[INFO] Metrics: switched off."));
    }
}

void Integrations::startMqtt(const settings::MqttSettings& mqtt) {
    if (mqtt.host.isEmpty()) {
        addLog(QStringLiteral("[ERROR] MQTT: no host in section [MQTT]; running without MQTT."));
        return;
    }
    MqttPublisher::Options o;
    o.settings = mqtt;
    o.historyFolder = historyFolder();
    o.deviceName = QStringLiteral("Radex ONE ") + mqtt.prefix.section(QLatin1Char('/'), -1);
    o.version = version_;
    publisher_ = std::make_unique<MqttPublisher>(o);
    MqttPublisher* publisher = publisher_.get();
    QObject::connect(&uploader_, &Uploader::readingMade, publisher,
                     [publisher](const Reading& r) { publisher->onReadingMade(r); });
    QObject::connect(&uploader_, &Uploader::outcome, publisher, &MqttPublisher::onOutcome);
    const auto identified = [publisher](const DeviceIdentity& identity) {
        publisher->onIdentified(QString::fromLatin1(identity.serial), firmwareText(identity));
    };
    if (uploader_.radex().identity())
        identified(*uploader_.radex().identity());
    QObject::connect(&uploader_.radex(), &Radex::identified, publisher, identified);
    for (health::Check c : health::kAllChecks)
        if (health_.isRaised(c))
            publisher->onAlarmChanged(health::checkName(c), true);
    QObject::connect(&health_, &health::HealthMonitor::changed, publisher,
                     [publisher](health::Check c, bool raised) {
                         publisher->onAlarmChanged(health::checkName(c), raised);
                     });
}

void Integrations::startMetrics(const settings::MetricsSettings& metrics) {
    MetricsServer::Options o;
    o.settings = metrics;
    o.version = version_;
    server_ = std::make_unique<MetricsServer>(o);
    MetricsServer* server = server_.get();
    QObject::connect(&uploader_, &Uploader::readingMade, server,
                     [server](const Reading& r, bool submitted) {
                         server->onReadingMade(r);
                         if (!submitted)
                             server->onNotSubmitted();
                     });
    QObject::connect(&uploader_, &Uploader::outcome, server, &MetricsServer::onOutcome);
    const auto identified = [server](const DeviceIdentity& identity) {
        server->onIdentified(QString::fromLatin1(identity.serial), firmwareText(identity));
    };
    if (uploader_.radex().identity())
        identified(*uploader_.radex().identity());
    QObject::connect(&uploader_.radex(), &Radex::identified, server, identified);
}

std::unique_ptr<QObject> startIntegrations(const Settings& settings, Uploader& uploader,
                                           const health::HealthMonitor& health,
                                           const QString& portName, const QString& version) {
    auto integrations =
        std::make_unique<Integrations>(settings, uploader, health, portName, version);
    integrations->apply();
    if (!integrations->isRunning())
        return nullptr;
    return integrations;
}
