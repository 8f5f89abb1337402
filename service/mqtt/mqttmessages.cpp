#include "service/mqtt/mqttmessages.h"
#include <QDateTime>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

namespace mqtt {
namespace {

QByteArray numberOrNull(std::optional<quint32> centi) {
    return centi ? centiText(centi) : QByteArrayLiteral("null");
}

} // namespace

QByteArray readingJson(std::int64_t utcSeconds, Count cpm, std::optional<quint32> doseRate,
                       std::optional<quint32> dose, const QByteArray& outcome) {
    const QByteArray time = QDateTime::fromSecsSinceEpoch(utcSeconds, Qt::UTC)
                                .toString(QStringLiteral("yyyy-MM-ddTHH:mm:ss'Z'"))
                                .toLatin1();
    QByteArray json = "{\"time\":\"" + time + "\",\"cpm\":" + QByteArray::number(cpm) +
                      ",\"dose_rate_usv_h\":" + numberOrNull(doseRate) +
                      ",\"dose_usv\":" + numberOrNull(dose);
    if (!outcome.isEmpty())
        json += ",\"outcome\":\"" + outcome + '"';
    return json + '}';
}

std::vector<Message> discoveryConfigs(const QString& discoveryPrefix, const QString& prefix,
                                      const QString& deviceName, const QString& version,
                                      const QString& serial, const QString& firmware) {
    if (discoveryPrefix.isEmpty())
        return {};
    // The object ids come from the prefix, so two stations on one broker never share entities.
    QString node = prefix;
    node.replace(QLatin1Char('/'), QLatin1Char('_'));
    const QString status = prefix + QStringLiteral("/status");
    const QString state = prefix + QStringLiteral("/state");
    // The identifiers stay the node's, so the device Home Assistant knows stays the same one.
    QJsonObject device{
        {QStringLiteral("name"), deviceName},
        {QStringLiteral("model"), QStringLiteral("Radex ONE")},
        {QStringLiteral("manufacturer"), QStringLiteral("Quarta-Rad")},
        {QStringLiteral("identifiers"), QJsonArray{node}},
        {QStringLiteral("sw_version"), firmware.isEmpty() ? version : firmware},
    };
    if (!serial.isEmpty())
        device.insert(QStringLiteral("serial_number"), serial);
    struct Entity {
        const char* component;
        const char* key;
        const char* name;
        const char* valueTemplate;
        const char* unit;
        const char* stateClass;
        const char* icon;
    };
    // Home Assistant has no device class for a dose or dose rate: the unit tells them apart.
    static const Entity entities[] = {
        {"sensor", "cpm", "CPM", "{{ value_json.cpm }}", "CPM", "measurement", "mdi:radioactive"},
        {"sensor", "dose_rate", "Dose rate", "{{ value_json.dose_rate_usv_h }}", "µSv/h",
         "measurement", "mdi:radioactive"},
        {"sensor", "dose", "Accumulated dose", "{{ value_json.dose_usv }}", "µSv",
         "total_increasing", "mdi:radioactive"},
        {"sensor", "outcome", "Last submission", "{{ value_json.outcome }}", nullptr, nullptr,
         "mdi:cloud-upload"},
        {"binary_sensor", "status", "Station", nullptr, nullptr, nullptr, nullptr},
    };
    // The health checks, each a problem sensor on <prefix>/alarm/<name>.
    struct Alarm {
        const char* name;
        const char* title;
    };
    static const Alarm alarms[] = {
        {"silent", "Dosimeter silent"},
        {"unconfirmed", "Network not taking readings"},
        {"frozen", "Values frozen"},
        {"threshold", "Dose-rate alarm"},
    };
    std::vector<Message> out;
    for (const Entity& e : entities) {
        const QString key = QString::fromLatin1(e.key);
        QJsonObject config{
            {QStringLiteral("name"), QString::fromLatin1(e.name)},
            {QStringLiteral("unique_id"), node + QLatin1Char('_') + key},
            {QStringLiteral("device"), device},
        };
        if (e.valueTemplate) {
            config[QStringLiteral("state_topic")] = state;
            config[QStringLiteral("value_template")] = QString::fromLatin1(e.valueTemplate);
            config[QStringLiteral("availability_topic")] = status;
        } else {
            // Availability itself: never unavailable, off when the last will says offline.
            config[QStringLiteral("state_topic")] = status;
            config[QStringLiteral("payload_on")] = QStringLiteral("online");
            config[QStringLiteral("payload_off")] = QStringLiteral("offline");
            config[QStringLiteral("device_class")] = QStringLiteral("connectivity");
        }
        if (e.unit)
            config[QStringLiteral("unit_of_measurement")] = QString::fromUtf8(e.unit);
        if (e.stateClass)
            config[QStringLiteral("state_class")] = QString::fromLatin1(e.stateClass);
        if (e.icon)
            config[QStringLiteral("icon")] = QString::fromLatin1(e.icon);
        out.push_back(
            {(discoveryPrefix + QLatin1Char('/') + QString::fromLatin1(e.component) +
              QLatin1Char('/') + node + QLatin1Char('/') + key + QStringLiteral("/config"))
                 .toUtf8(),
             QJsonDocument(config).toJson(QJsonDocument::Compact)});
    }
    for (const Alarm& a : alarms) {
        const QString key = QStringLiteral("alarm_") + QString::fromLatin1(a.name);
        const QJsonObject config{
            {QStringLiteral("name"), QString::fromLatin1(a.title)},
            {QStringLiteral("unique_id"), node + QLatin1Char('_') + key},
            {QStringLiteral("device"), device},
            {QStringLiteral("state_topic"), alarmTopic(prefix, QString::fromLatin1(a.name))},
            {QStringLiteral("availability_topic"), status},
            {QStringLiteral("device_class"), QStringLiteral("problem")},
        };
        out.push_back({(discoveryPrefix + QStringLiteral("/binary_sensor/") + node +
                        QLatin1Char('/') + key + QStringLiteral("/config"))
                           .toUtf8(),
                       QJsonDocument(config).toJson(QJsonDocument::Compact)});
    }
    return out;
}

QString alarmTopic(const QString& prefix, const QString& check) {
    return prefix + QStringLiteral("/alarm/") + check;
}

} // namespace mqtt
