#include "app/integrations.h"
#include "common/addlog.h"
#include "common/globals.h"
#include "service/history/historyrecord.h"
#include "service/metrics/metricsserver.h"
#include "service/mqtt/mqttpublisher.h"
#include "service/uploadoutcome.h"
#include "settings/integrationkeys.h"

std::unique_ptr<QObject> startIntegrations(const platform::IniFile& ini, const QString& portName) {
    const settings::MqttSettings mqtt = settings::readMqtt(ini, portName);
    const settings::MetricsSettings metrics = settings::readMetrics(ini);
    if (!mqtt.enabled && !metrics.enabled)
        return nullptr;
    auto owner = std::make_unique<QObject>();
    const HistoryNotifier* history = &HistoryNotifier::instance();
    const UploadOutcomeNotifier* outcomes = &UploadOutcomeNotifier::instance();
    if (mqtt.enabled && mqtt.host.isEmpty()) {
        addLog(QStringLiteral("[ERROR] MQTT: no host in section [MQTT]; running without MQTT."));
    } else if (mqtt.enabled) {
        MqttPublisher::Options o;
        o.settings = mqtt;
        o.historyFolder = historyFolder();
        o.deviceName = QStringLiteral("Radex ONE ") + mqtt.prefix.section(QLatin1Char('/'), -1);
        o.version = programVersion;
        auto* publisher = new MqttPublisher(o, owner.get());
        QObject::connect(history, &HistoryNotifier::readingRecorded, publisher,
                         [publisher](const Reading& r) { publisher->onReadingMade(r); });
        QObject::connect(outcomes, &UploadOutcomeNotifier::reported, publisher,
                         &MqttPublisher::onOutcome);
    }
    if (metrics.enabled) {
        MetricsServer::Options o;
        o.settings = metrics;
        o.version = programVersion;
        auto* server = new MetricsServer(o, owner.get());
        QObject::connect(history, &HistoryNotifier::readingRecorded, server,
                         [server](const Reading& r, Outcome outcome) {
                             server->onReadingMade(r);
                             if (outcome == Outcome::NotSubmitted)
                                 server->onNotSubmitted();
                         });
        QObject::connect(outcomes, &UploadOutcomeNotifier::reported, server,
                         &MetricsServer::onOutcome);
    }
    return owner;
}
