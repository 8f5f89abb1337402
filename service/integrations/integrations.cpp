#include "service/integrations/integrations.h"
#include "common/addlog.h"
#include "device/radex.h"
#include "service/health/healthmonitor.h"
#include "service/history/historyrecord.h"
#include "service/metrics/metricsserver.h"
#include "service/mqtt/mqttpublisher.h"
#include "service/uploader.h"
#include "settings/settings.h"

std::unique_ptr<QObject> startIntegrations(const Settings& settings, Uploader& uploader,
                                           const health::HealthMonitor& health,
                                           const QString& portName, const QString& version) {
    const settings::MqttSettings mqtt = settings.mqtt(portName);
    const settings::MetricsSettings metrics = settings.metrics();
    if (!mqtt.enabled && !metrics.enabled)
        return nullptr;
    auto owner = std::make_unique<QObject>();
    if (mqtt.enabled && mqtt.host.isEmpty()) {
        addLog(QStringLiteral("[ERROR] MQTT: no host in section [MQTT]; running without MQTT."));
    } else if (mqtt.enabled) {
        MqttPublisher::Options o;
        o.settings = mqtt;
        o.historyFolder = historyFolder();
        o.deviceName = QStringLiteral("Radex ONE ") + mqtt.prefix.section(QLatin1Char('/'), -1);
        o.version = version;
        auto* publisher = new MqttPublisher(o, owner.get());
        QObject::connect(&uploader, &Uploader::readingMade, publisher,
                         [publisher](const Reading& r) { publisher->onReadingMade(r); });
        QObject::connect(&uploader, &Uploader::outcome, publisher, &MqttPublisher::onOutcome);
        const auto identified = [publisher](const DeviceIdentity& identity) {
            publisher->onIdentified(QString::fromLatin1(identity.serial), firmwareText(identity));
        };
        if (uploader.radex().identity())
            identified(*uploader.radex().identity());
        QObject::connect(&uploader.radex(), &Radex::identified, publisher, identified);
        for (health::Check c : health::kAllChecks)
            if (health.isRaised(c))
                publisher->onAlarmChanged(health::checkName(c), true);
        QObject::connect(&health, &health::HealthMonitor::changed, publisher,
                         [publisher](health::Check c, bool raised) {
                             publisher->onAlarmChanged(health::checkName(c), raised);
                         });
    }
    if (metrics.enabled) {
        MetricsServer::Options o;
        o.settings = metrics;
        o.version = version;
        auto* server = new MetricsServer(o, owner.get());
        QObject::connect(&uploader, &Uploader::readingMade, server,
                         [server](const Reading& r, bool submitted) {
                             server->onReadingMade(r);
                             if (!submitted)
                                 server->onNotSubmitted();
                         });
        QObject::connect(&uploader, &Uploader::outcome, server, &MetricsServer::onOutcome);
        const auto identified = [server](const DeviceIdentity& identity) {
            server->onIdentified(QString::fromLatin1(identity.serial), firmwareText(identity));
        };
        if (uploader.radex().identity())
            identified(*uploader.radex().identity());
        QObject::connect(&uploader.radex(), &Radex::identified, server, identified);
    }
    return owner;
}
