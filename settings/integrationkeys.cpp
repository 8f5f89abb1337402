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

MqttSettings readStoredMqtt(const platform::IniFile& ini, bool* passwordUnreadable) {
    MqttSettings m = readMqtt(ini, QString());
    m.password = readProtected(ini, kMqttSection, kPassword, QString(), passwordUnreadable);
    m.prefix = ini.readString(kMqttSection, kPrefix, QString()).trimmed();
    return m;
}

void writeMqtt(platform::IniFile& ini, const MqttSettings& m, const MqttSettings* before) {
    // One write per changed key: the dialog saves at every keystroke, and each write replaces
    // the file.
    const auto changed = [before, &m](auto field) { return !before || m.*field != before->*field; };
    if (changed(&MqttSettings::enabled))
        ini.writeInteger(kMqttSection, kEnabled, m.enabled ? 1 : 0);
    if (changed(&MqttSettings::host))
        ini.writeString(kMqttSection, kHost, m.host);
    if (changed(&MqttSettings::port))
        ini.writeInteger(kMqttSection, kPort, m.port);
    if (changed(&MqttSettings::user))
        ini.writeString(kMqttSection, kUser, m.user);
    if (changed(&MqttSettings::password))
        writeProtected(ini, kMqttSection, kPassword, m.password);
    if (changed(&MqttSettings::tls))
        ini.writeInteger(kMqttSection, kTls, m.tls ? 1 : 0);
    if (changed(&MqttSettings::caFile))
        ini.writeString(kMqttSection, kCaFile, m.caFile);
    if (changed(&MqttSettings::prefix))
        ini.writeString(kMqttSection, kPrefix, m.prefix);
    if (changed(&MqttSettings::discovery))
        ini.writeString(kMqttSection, kDiscovery, m.discovery);
}

MetricsSettings readMetrics(const platform::IniFile& ini) {
    MetricsSettings m;
    m.enabled = ini.readInteger(kMetricsSection, kEnabled, 0) == 1;
    m.address = ini.readString(kMetricsSection, kAddress, QStringLiteral("127.0.0.1")).trimmed();
    m.port = readTcpPort(ini, kMetricsSection, kMetricsDefaultPort);
    return m;
}

void writeMetrics(platform::IniFile& ini, const MetricsSettings& m, const MetricsSettings* before) {
    const auto changed = [before, &m](auto field) { return !before || m.*field != before->*field; };
    if (changed(&MetricsSettings::enabled))
        ini.writeInteger(kMetricsSection, kEnabled, m.enabled ? 1 : 0);
    if (changed(&MetricsSettings::address))
        ini.writeString(kMetricsSection, kAddress, m.address);
    if (changed(&MetricsSettings::port))
        ini.writeInteger(kMetricsSection, kPort, m.port);
}

} // namespace settings
