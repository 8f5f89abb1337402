// The settings store on the Win32 file unit: Qt's types in, its refusal out as the settings
// write error.
#include "platform/filereplace_win.h"
#include "platform/inifile.h"
#include "platform/inifilestore.h"

#include <QDir>

namespace platform::inifilestore {
namespace {

// The temp file's name is built on the path, and "\\?\" paths take no "/".
std::wstring NativePath(const QString& path) {
    return QDir::toNativeSeparators(path).toStdWString();
}

} // namespace

ReadOutcome ReadAll(const QString& path, QByteArray& bytes) {
    std::string raw;
    const filereplace::ReadOutcome outcome = filereplace::ReadWholeFile(NativePath(path), raw);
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

void ReplaceAll(const QString& path, const QByteArray& bytes) {
    try {
        filereplace::ReplaceWholeFile(NativePath(path),
                                      std::string(bytes.constData(), bytes.size()));
    } catch (const filereplace::ReplaceRefused&) {
        throw SettingsWriteError(path);
    }
}

void SetBeforeReplaceHook(void (*hook)()) {
    filereplace::SetBeforeReplaceHook(hook);
}

} // namespace platform::inifilestore
