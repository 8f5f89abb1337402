// The settings store on the Win32 file unit: Qt's types in, its refusal out as the settings
// write error.
#include "platform/settingsfile/filereplace_win.h"
#include "platform/settingsfile/inifile.h"
#include "platform/settingsfile/inifilestore.h"

#include <QDir>

namespace platform::inifilestore {
namespace {

// The temp file's name is built on the path, and "\\?\" paths take no "/".
std::wstring nativePath(const QString& path) {
    return QDir::toNativeSeparators(path).toStdWString();
}

} // namespace

ReadOutcome readAll(const QString& path, QByteArray& bytes) {
    std::string raw;
    const filereplace::ReadOutcome outcome = filereplace::readWholeFile(nativePath(path), raw);
    bytes = QByteArray(raw.data(), static_cast<qsizetype>(raw.size()));
    switch (outcome) {
    case filereplace::ReadOutcome::Read:
        return ReadOutcome::Read;
    case filereplace::ReadOutcome::Missing:
        return ReadOutcome::Missing;
    case filereplace::ReadOutcome::Unreadable:
        break;
    }
    return ReadOutcome::Unreadable;
}

void replaceAll(const QString& path, const QByteArray& bytes) {
    try {
        filereplace::replaceWholeFile(nativePath(path),
                                      std::string(bytes.constData(), bytes.size()));
    } catch (const filereplace::ReplaceRefused&) {
        throw SettingsWriteError(path);
    }
}

void setBeforeReplaceHook(void (*hook)()) {
    filereplace::setBeforeReplaceHook(hook);
}

} // namespace platform::inifilestore
