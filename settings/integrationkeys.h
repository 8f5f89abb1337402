#pragma once
#include <QString>
#include <cstdint>

namespace platform {
class IniFile;
}

// Sections MQTT and METRICS of config.cfg: where the readings are published besides halvex.
namespace settings {

inline const QString kMqttSection = QStringLiteral("MQTT");
inline const QString kMetricsSection = QStringLiteral("METRICS");
inline constexpr std::uint16_t kMqttDefaultPort = 1883;
// Outside 9100-9999, which Prometheus's list of exporter ports has used up, and clear of the
// common 8xxx services (8080, 8086, 8125, 8200, 8428, 8883).
inline constexpr std::uint16_t kMetricsDefaultPort = 8935;

struct MqttSettings {
    bool enabled = false;
    QString host;
    std::uint16_t port = kMqttDefaultPort;
    QString user;
    QString password;
    bool tls = false;
    QString caFile;
    QString prefix;    // topics start with it
    QString discovery; // Home Assistant's discovery prefix; empty: no discovery
    bool operator==(const MqttSettings&) const = default;
};

struct MetricsSettings {
    bool enabled = false;
    QString address;
    std::uint16_t port = kMetricsDefaultPort;
    bool operator==(const MetricsSettings&) const = default;
};

// "halvex-radex/<id>" with the id made of the port's name: lower case, only [a-z0-9_-], so a
// port name never adds a topic level or a wildcard.
QString defaultMqttPrefix(const QString& portName);

MqttSettings readMqtt(const platform::IniFile& ini, const QString& portName);
// The section as the file holds it, for the Integrations dialog: the prefix as stored, empty
// while it is the default; *passwordUnreadable set when the stored password cannot be turned
// back now (it reads as empty).
MqttSettings readStoredMqtt(const platform::IniFile& ini, bool* passwordUnreadable = nullptr);
// Writes the keys whose values differ from `before`, every key without it; the password
// protected, the prefix as given (empty: the default).
void writeMqtt(platform::IniFile& ini, const MqttSettings& mqtt,
               const MqttSettings* before = nullptr);
MetricsSettings readMetrics(const platform::IniFile& ini);
void writeMetrics(platform::IniFile& ini, const MetricsSettings& metrics,
                  const MetricsSettings* before = nullptr);

} // namespace settings
