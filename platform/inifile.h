#pragma once
#include "common/errors.h"
#include <QString>
#include <cstdint>

namespace platform {

// The settings write error: "Unable to write to <full path>".
class SettingsWriteError : public ProgramError {
public:
    explicit SettingsWriteError(const QString& path)
        : ProgramError(QStringLiteral("Unable to write to %1").arg(path)) {}
};

// An INI file that is read at every read and written at every write. Section and key names
// match without regard to case; everything the object does not write is kept byte for byte.
class IniFile {
public:
    explicit IniFile(const QString& path); // only records the path
    // "config.cfg" in the folder of the running executable.
    static QString DefaultPath();

    const QString& FileName() const { return path_; }

    QString ReadString(const QString& section, const QString& key, const QString& def) const;
    void WriteString(const QString& section, const QString& key, const QString& value);
    std::int32_t ReadInteger(const QString& section, const QString& key, std::int32_t def) const;
    void WriteInteger(const QString& section, const QString& key, std::int32_t value);
    // Release: flushes anything still held for the file.
    void UpdateFile();

private:
    QString path_;
};

} // namespace platform
