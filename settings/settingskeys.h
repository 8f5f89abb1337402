#pragma once
#include <QString>
#include <cstdint>

namespace platform {
class IniFile;
}

// The keys of section MAIN, each with the default of the place that reads it.
namespace settings {

inline const QString kSection = QStringLiteral("MAIN");
inline const QString kDefaultPort = QStringLiteral("COM1");
inline const QString kUserPlaceholder = QStringLiteral("user_name");
inline const QString kPasswordPlaceholder = QStringLiteral("password");
inline constexpr std::int32_t kIntervalDefaultAtSwitch = 30;
inline constexpr std::int32_t kIntervalDefaultAtDialog = 60;

QString readPort(const platform::IniFile& ini);
// Whether the file itself names a port (PORT present and not empty), not the default.
bool namesPort(const platform::IniFile& ini);
void writePort(platform::IniFile& ini, const QString& port);

QString readUser(const platform::IniFile& ini);
void writeUser(platform::IniFile& ini, const QString& user);

// The stored password turned back into clear text; a clear stored value is taken as it is;
// a protected value that cannot be turned back reads as empty text, and sets *unreadable.
QString readPassword(const platform::IniFile& ini, bool* unreadable = nullptr);
// What start-up needs to know of the stored password. Reading it also starts asking the
// keyring in the background when its key may be needed, and never waits for the answer.
struct StoredPassword {
    QString text;               // for the field: the password, the placeholder, or empty
    bool inClear = false;       // the key is there and its value is not protected
    bool unreadable = false;    // protected, and cannot be turned back now
    bool awaitsKeyring = false; // unreadable only until the keyring answers
};
StoredPassword readStoredPassword(const platform::IniFile& ini);
// Stores the password in protected form, never in the clear. When no key can be kept, the
// error names the key's place and the cause; what the key holders repaired on the way is
// logged or shown.
void writePassword(platform::IniFile& ini, const QString& password);

// The same protection for a password kept under another section and key.
QString readProtected(const platform::IniFile& ini, const QString& section, const QString& key,
                      const QString& def, bool* unreadable = nullptr);
void writeProtected(platform::IniFile& ini, const QString& section, const QString& key,
                    const QString& password);

std::int32_t readIntervalAtSwitch(const platform::IniFile& ini); // default 30
std::int32_t readIntervalAtDialog(const platform::IniFile& ini); // default 60
void writeInterval(platform::IniFile& ini, std::int32_t seconds);

// Whether uploading was on when last changed, so a restart turns it on again; default off.
bool readUploading(const platform::IniFile& ini);
void writeUploading(platform::IniFile& ini, bool on);

// The history window's span when it was last chosen ("hour", "day", "week", "month", "all",
// "dates"); empty when never chosen.
QString readHistorySpan(const platform::IniFile& ini);
void writeHistorySpan(platform::IniFile& ini, const QString& span);

} // namespace settings
