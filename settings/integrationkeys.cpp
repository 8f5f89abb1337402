#include "settings/integrationkeys.h"
#include "platform/settingsfile/inifile.h"
#include "settings/settingskeys.h"

namespace settings {
namespace {

const QString kEnabled = QStringLiteral("enabled");
const QString kHost = QStringLiteral("host");
const QString kPort = QStringLiteral("port");
const QString kUser = QStringLiteral("user");
const QString kPassword = QStringLiteral("password");
const QString kTls = QStringLiteral("tls");
const QString kCaFile = QStringLiteral("cafile");
const QString kPrefix = QStringLiteral("prefix");
const QString kDiscovery = QStringLiteral("discovery");
const QString kAddress = QStringLiteral("address");

std::uint16_t readTcpPort(const platform::IniFile& ini, const QString& section, std::uint16_t def) {
    const std::int32_t port = ini.readInteger(section, kPort, def);
    return port > 0 && port < 65536 ? std::uint16_t(port) : def;
}

} // namespace

QString defaultMqttPrefix(const QString& portName) {
    QString id = portName.section(QLatin1Char('/'), -1).toLower();
    for (QChar& c : id) {
        const bool safe = (c >= QLatin1Char('a') && c <= QLatin1Char('z')) ||
                          (c >= QLatin1Char('0') && c <= QLatin1Char('9')) ||
                          c == QLatin1Char('-') || c == QLatin1Char('_');
        if (!safe)
            c = QLatin1Char('_');
    }
    if (id.isEmpty())
        id = QStringLiteral("radex");
    return QStringLiteral("halvex-radex/") + id;
}

MqttSettings readMqtt(const platform::IniFile& ini, const QString& portName) {
    MqttSettings m;
    m.enabled = ini.readInteger(kMqttSection, kEnabled, 0) == 1;
    m.host = ini.readString(kMqttSection, kHost, QString()).trimmed();
    m.port = readTcpPort(ini, kMqttSection, kMqttDefaultPort);
    m.user = ini.readString(kMqttSection, kUser, QString());
    m.password = readProtected(ini, kMqttSection, kPassword, QString());
    m.tls = ini.readInteger(kMqttSection, kTls, 0) == 1;
    m.caFile = ini.readString(kMqttSection, kCaFile, QString()).trimmed();
    m.prefix = ini.readString(kMqttSection, kPrefix, QString()).trimmed();
    while (m.prefix.endsWith(QLatin1Char('/')))
        m.prefix.chop(1);
    if (m.prefix.isEmpty())
        m.prefix = defaultMqttPrefix(portName);
    m.discovery =
        ini.readString(kMqttSection, kDiscovery, QStringLiteral("homeassistant")).trimmed();
    return m;
}

void writeMqtt(platform::IniFile& ini, const MqttSettings& m) {
    ini.writeInteger(kMqttSection, kEnabled, m.enabled ? 1 : 0);
    ini.writeString(kMqttSection, kHost, m.host);
    ini.writeInteger(kMqttSection, kPort, m.port);
    ini.writeString(kMqttSection, kUser, m.user);
    writeProtected(ini, kMqttSection, kPassword, m.password);
    ini.writeInteger(kMqttSection, kTls, m.tls ? 1 : 0);
    ini.writeString(kMqttSection, kCaFile, m.caFile);
    ini.writeString(kMqttSection, kPrefix, m.prefix);
    ini.writeString(kMqttSection, kDiscovery, m.discovery);
}

MetricsSettings readMetrics(const platform::IniFile& ini) {
    MetricsSettings m;
    m.enabled = ini.readInteger(kMetricsSection, kEnabled, 0) == 1;
    m.address = ini.readString(kMetricsSection, kAddress, QStringLiteral("127.0.0.1")).trimmed();
    m.port = readTcpPort(ini, kMetricsSection, kMetricsDefaultPort);
    return m;
}

void writeMetrics(platform::IniFile& ini, const MetricsSettings& m) {
    ini.writeInteger(kMetricsSection, kEnabled, m.enabled ? 1 : 0);
    ini.writeString(kMetricsSection, kAddress, m.address);
    ini.writeInteger(kMetricsSection, kPort, m.port);
}

} // namespace settings
