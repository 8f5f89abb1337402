#include "settings/settingskeys.h"
#include "common/addlog.h"
#include "common/boxes.h"
#include "platform/secrets/dataprotection.h"
#include "platform/secrets/keyring.h"
#include "platform/settingsfile/inifile.h"

namespace settings {
namespace {

const QString kPort = QStringLiteral("PORT");
const QString kUser = QStringLiteral("user");
const QString kPassword = QStringLiteral("pwd");
const QString kInterval = QStringLiteral("interval");
const QString kUpload = QStringLiteral("upload");
const QString kHistorySpan = QStringLiteral("history_span");
// No value of a settings file holds this character: tells a missing key from a present one.
const QString kAbsent = QStringLiteral("\x01");

void tellKeyNotices() {
    for (const platform::KeyNotice& notice : platform::takeKeyNotices()) {
        const QString text = QString::fromStdString(notice.text);
        if (notice.kind == platform::KeyNotice::Kind::ErrorBox)
            errorBox(text);
        else
            addLog(text);
    }
}

} // namespace

QString readPort(const platform::IniFile& ini) {
    return ini.readString(kSection, kPort, kDefaultPort);
}

bool namesPort(const platform::IniFile& ini) {
    return !ini.readString(kSection, kPort, QString()).trimmed().isEmpty();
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
    return readProtected(ini, kSection, kPassword, kPasswordPlaceholder, unreadable);
}

QString readProtected(const platform::IniFile& ini, const QString& section, const QString& key,
                      const QString& def, bool* unreadable) {
    const QString stored = ini.readString(section, key, def);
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

StoredPassword readStoredPassword(const platform::IniFile& ini) {
    const QString stored = ini.readString(kSection, kPassword, kAbsent);
    const std::string bytes = stored.toStdString();
    // Also when no key exists yet: the keyring may then keep the first one, before it is needed.
    platform::prepareKeys(bytes);
    tellKeyNotices();
    StoredPassword result;
    if (stored == kAbsent) {
        result.text = kPasswordPlaceholder;
        return result;
    }
    if (!platform::isProtectedText(bytes)) {
        result.text = stored;
        result.inClear = true;
        return result;
    }
    const auto clear = platform::unprotectText(bytes);
    tellKeyNotices();
    if (clear) {
        result.text = QString::fromStdString(*clear);
        return result;
    }
    result.unreadable = true;
    result.awaitsKeyring = platform::awaitsKeyring(bytes);
    return result;
}

void writePassword(platform::IniFile& ini, const QString& password) {
    writeProtected(ini, kSection, kPassword, password);
}

void writeProtected(platform::IniFile& ini, const QString& section, const QString& key,
                    const QString& password) {
    std::string protectedText;
    try {
        protectedText = platform::protectText(password.toStdString());
    } catch (const platform::ProtectionError& e) {
        // Without protection nothing is written: the password never goes to the file in clear.
        tellKeyNotices();
        throw ProgramError(QString::fromStdString(e.what()));
    }
    try {
        ini.writeString(section, key, QString::fromStdString(protectedText));
    } catch (...) {
        tellKeyNotices();
        throw;
    }
    tellKeyNotices();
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

QString readHistorySpan(const platform::IniFile& ini) {
    return ini.readString(kSection, kHistorySpan, QString());
}

void writeHistorySpan(platform::IniFile& ini, const QString& span) {
    ini.writeString(kSection, kHistorySpan, span);
}

} // namespace settings
