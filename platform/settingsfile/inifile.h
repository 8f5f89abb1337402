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
    static QString defaultPath();

    const QString& fileName() const { return path_; }

    QString readString(const QString& section, const QString& key, const QString& def) const;
    void writeString(const QString& section, const QString& key, const QString& value);
    std::int32_t readInteger(const QString& section, const QString& key, std::int32_t def) const;
    void writeInteger(const QString& section, const QString& key, std::int32_t value);
    // Release: flushes anything still held for the file.
    void updateFile();

private:
    QString path_;
};

} // namespace platform
