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
    const filereplace::ReadOutcome outcome =
        filereplace::readWholeFile(nativePath(path), raw, static_cast<std::size_t>(kMaxFileBytes));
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
    if (bytes.size() > kMaxFileBytes)
        throw SettingsWriteError(path); // it could not be read back
    try {
        filereplace::replaceWholeFile(nativePath(path),
                                      std::string(bytes.constData(), bytes.size()));
    } catch (const filereplace::ReplaceRefused&) {
        throw SettingsWriteError(path);
    }
}

UpdateLock::UpdateLock(const QString& path) {
    try {
        void* lock = filereplace::lockForUpdate(nativePath(path), 5000);
        handle_ = lock ? reinterpret_cast<std::intptr_t>(lock) : -1;
    } catch (const filereplace::ReplaceRefused&) {
        throw SettingsWriteError(path);
    }
}

UpdateLock::~UpdateLock() {
    if (handle_ != -1)
        filereplace::unlockUpdate(reinterpret_cast<void*>(handle_));
}

void setBeforeReplaceHook(void (*hook)()) {
    filereplace::setBeforeReplaceHook(hook);
}

} // namespace platform::inifilestore
