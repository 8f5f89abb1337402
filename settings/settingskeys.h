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
void writePort(platform::IniFile& ini, const QString& port);

QString readUser(const platform::IniFile& ini);
void writeUser(platform::IniFile& ini, const QString& user);

// The stored password turned back into clear text; a clear stored value is taken as it is;
// a protected value that cannot be turned back reads as empty text, and sets *unreadable.
QString readPassword(const platform::IniFile& ini, bool* unreadable = nullptr);
// Stores the password in protected form, never in the clear.
void writePassword(platform::IniFile& ini, const QString& password);

std::int32_t readIntervalAtSwitch(const platform::IniFile& ini); // default 30
std::int32_t readIntervalAtDialog(const platform::IniFile& ini); // default 60
void writeInterval(platform::IniFile& ini, std::int32_t seconds);

// Whether uploading was on when last changed, so a restart turns it on again; default off.
bool readUploading(const platform::IniFile& ini);
void writeUploading(platform::IniFile& ini, bool on);

} // namespace settings
