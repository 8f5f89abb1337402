#include "settings/settingskeys.h"
#include "platform/dataprotection.h"
#include "platform/inifile.h"

namespace settings {
namespace {

const QString kPort = QStringLiteral("PORT");
const QString kUser = QStringLiteral("user");
const QString kPassword = QStringLiteral("pwd");
const QString kInterval = QStringLiteral("interval");

} // namespace

QString ReadPort(const platform::IniFile& ini) {
    return ini.ReadString(kSection, kPort, kDefaultPort);
}

void WritePort(platform::IniFile& ini, const QString& port) {
    ini.WriteString(kSection, kPort, port);
}

QString ReadUser(const platform::IniFile& ini) {
    return ini.ReadString(kSection, kUser, kUserPlaceholder);
}

void WriteUser(platform::IniFile& ini, const QString& user) {
    ini.WriteString(kSection, kUser, user);
}

QString ReadPassword(const platform::IniFile& ini, bool* unreadable) {
    const QString stored = ini.ReadString(kSection, kPassword, kPasswordPlaceholder);
    const std::string bytes = stored.toStdString();
    if (unreadable)
        *unreadable = false;
    if (!platform::IsProtectedText(bytes))
        return stored;
    const auto clear = platform::UnprotectText(bytes);
    if (!clear && unreadable)
        *unreadable = true;
    return clear ? QString::fromStdString(*clear) : QString();
}

void WritePassword(platform::IniFile& ini, const QString& password) {
    std::string protectedText;
    try {
        protectedText = platform::ProtectText(password.toStdString());
    } catch (const platform::ProtectionError&) {
        // Without protection nothing is written: the password never goes to the file in clear.
        throw platform::SettingsWriteError(ini.FileName());
    }
    ini.WriteString(kSection, kPassword, QString::fromStdString(protectedText));
}

std::int32_t ReadIntervalAtSwitch(const platform::IniFile& ini) {
    return ini.ReadInteger(kSection, kInterval, kIntervalDefaultAtSwitch);
}

std::int32_t ReadIntervalAtDialog(const platform::IniFile& ini) {
    return ini.ReadInteger(kSection, kInterval, kIntervalDefaultAtDialog);
}

void WriteInterval(platform::IniFile& ini, std::int32_t seconds) {
    ini.WriteInteger(kSection, kInterval, seconds);
}

} // namespace settings
