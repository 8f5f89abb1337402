#include "settings/settingskeys.h"
#include "platform/secrets/dataprotection.h"
#include "platform/settingsfile/inifile.h"

namespace settings {
namespace {

const QString kPort = QStringLiteral("PORT");
const QString kUser = QStringLiteral("user");
const QString kPassword = QStringLiteral("pwd");
const QString kInterval = QStringLiteral("interval");
const QString kUpload = QStringLiteral("upload");

} // namespace

QString readPort(const platform::IniFile& ini) {
    return ini.readString(kSection, kPort, kDefaultPort);
}

void writePort(platform::IniFile& ini, const QString& port) {
    ini.writeString(kSection, kPort, port);
}

QString readUser(const platform::IniFile& ini) {
    return ini.readString(kSection, kUser, kUserPlaceholder);
}

void writeUser(platform::IniFile& ini, const QString& user) {
    ini.writeString(kSection, kUser, user);
}

QString readPassword(const platform::IniFile& ini, bool* unreadable) {
    const QString stored = ini.readString(kSection, kPassword, kPasswordPlaceholder);
    const std::string bytes = stored.toStdString();
    if (unreadable)
        *unreadable = false;
    if (!platform::isProtectedText(bytes))
        return stored;
    const auto clear = platform::unprotectText(bytes);
    if (!clear && unreadable)
        *unreadable = true;
    return clear ? QString::fromStdString(*clear) : QString();
}

void writePassword(platform::IniFile& ini, const QString& password) {
    std::string protectedText;
    try {
        protectedText = platform::protectText(password.toStdString());
    } catch (const platform::ProtectionError&) {
        // Without protection nothing is written: the password never goes to the file in clear.
        throw platform::SettingsWriteError(ini.fileName());
    }
    ini.writeString(kSection, kPassword, QString::fromStdString(protectedText));
}

std::int32_t readIntervalAtSwitch(const platform::IniFile& ini) {
    return ini.readInteger(kSection, kInterval, kIntervalDefaultAtSwitch);
}

std::int32_t readIntervalAtDialog(const platform::IniFile& ini) {
    return ini.readInteger(kSection, kInterval, kIntervalDefaultAtDialog);
}

void writeInterval(platform::IniFile& ini, std::int32_t seconds) {
    ini.writeInteger(kSection, kInterval, seconds);
}

bool readUploading(const platform::IniFile& ini) {
    return ini.readInteger(kSection, kUpload, 0) == 1;
}

void writeUploading(platform::IniFile& ini, bool on) {
    ini.writeInteger(kSection, kUpload, on ? 1 : 0);
}

} // namespace settings
