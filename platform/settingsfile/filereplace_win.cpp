#include "platform/settingsfile/filereplace_win.h"

#include <windows.h>

#include <algorithm>

namespace platform::filereplace {
namespace {

void (*beforeReplace)() = nullptr;
unsigned tempCounter = 0;

// What a replaced file keeps of its attributes. Read-only never gets this far; the archive bit
// is set because the content changed, so backups pick the file up.
constexpr DWORD kKeptAttributes =
    FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM | FILE_ATTRIBUTE_NOT_CONTENT_INDEXED;

std::string utf8(const std::wstring& text) {
    if (text.empty())
        return {};
    const int n = WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()),
                                      nullptr, 0, nullptr, nullptr);
    std::string out(n > 0 ? n : 0, '\0');
    if (n > 0)
        WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), out.data(), n,
                            nullptr, nullptr);
    return out;
}

[[noreturn]] void Refuse(const std::wstring& path, DWORD code) {
    throw ReplaceRefused(path, code);
}

bool writeAll(HANDLE file, const std::string& bytes) {
    std::size_t done = 0;
    while (done < bytes.size()) {
        const DWORD chunk =
            static_cast<DWORD>(std::min<std::size_t>(bytes.size() - done, 1u << 30));
        DWORD written = 0;
        if (!WriteFile(file, bytes.data() + done, chunk, &written, nullptr) || written == 0)
            return false;
        done += written;
    }
    return true;
}

// Writes, flushes and closes; the first failure's code, or 0.
DWORD writeFlushClose(HANDLE file, const std::string& bytes, bool cutToLength) {
    DWORD code = 0;
    if (!writeAll(file, bytes) || (cutToLength && !SetEndOfFile(file)) || !FlushFileBuffers(file))
        code = GetLastError();
    if (!CloseHandle(file) && code == 0)
        code = GetLastError();
    return code;
}

// Beside the file, in the folder as the path spells it: "config.cfg.500-3.tmp" (process, count).
std::wstring tempPathBeside(const std::wstring& path, unsigned number) {
    return path + L"." + std::to_wstring(GetCurrentProcessId()) + L"-" + std::to_wstring(number) +
           L".tmp";
}

// The folder lets nobody add a file, but the file itself may be written: no replace is
// possible, so the content is overwritten and cut to length.
void writeInPlace(const std::wstring& path, const std::string& bytes) {
    const HANDLE file = CreateFileW(path.c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr,
                                    OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE)
        Refuse(path, GetLastError());
    if (const DWORD code = writeFlushClose(file, bytes, true))
        Refuse(path, code);
}

// One rename over the file, which the system does at once, written through to the disk before
// it returns. ReplaceFileW would also carry over the old file's access rules and creation time,
// but it is no single step everywhere: wine's moves the old file aside first, leaves the folder
// without the file for a moment and a stray file behind when it fails. The temp file inherits
// the folder's access rules as the settings file did when it was made, and has its attributes.
DWORD putInPlace(const std::wstring& temp, const std::wstring& path) {
    if (MoveFileExW(temp.c_str(), path.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH))
        return 0;
    return GetLastError();
}

} // namespace

ReplaceRefused::ReplaceRefused(const std::wstring& path, unsigned long code)
    : std::runtime_error("cannot write " + utf8(path) + " (error " + std::to_string(code) + ")"),
      code_(code) {}

ReadOutcome readWholeFile(const std::wstring& path, std::string& bytes) {
    bytes.clear();
    const HANDLE file = CreateFileW(path.c_str(), GENERIC_READ,
                                    FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                    OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        const DWORD code = GetLastError();
        return code == ERROR_FILE_NOT_FOUND || code == ERROR_PATH_NOT_FOUND
                   ? ReadOutcome::Missing
                   : ReadOutcome::Unreadable;
    }
    char buffer[65536];
    for (;;) {
        DWORD got = 0;
        if (!ReadFile(file, buffer, sizeof buffer, &got, nullptr)) {
            CloseHandle(file);
            bytes.clear();
            return ReadOutcome::Unreadable;
        }
        if (got == 0)
            break;
        bytes.append(buffer, got);
    }
    CloseHandle(file);
    return ReadOutcome::Read;
}

void replaceWholeFile(const std::wstring& path, const std::string& bytes) {
    const DWORD attributes = GetFileAttributesW(path.c_str());
    const bool exists = attributes != INVALID_FILE_ATTRIBUTES;
    if (!exists) {
        // A missing folder, a name the system refuses, a folder we may not look into.
        if (const DWORD code = GetLastError(); code != ERROR_FILE_NOT_FOUND)
            Refuse(path, code);
    } else {
        if (attributes &
            (FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_DEVICE))
            Refuse(path, ERROR_ACCESS_DENIED);
        // A replace would succeed on a file whose access rules forbid writing it.
        const HANDLE probe = CreateFileW(path.c_str(), GENERIC_WRITE,
                                         FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                         nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
        if (probe == INVALID_HANDLE_VALUE)
            Refuse(path, GetLastError());
        CloseHandle(probe);
    }

    const DWORD newAttributes =
        exists ? (attributes & kKeptAttributes) | FILE_ATTRIBUTE_ARCHIVE : FILE_ATTRIBUTE_NORMAL;
    std::wstring temp;
    HANDLE file = INVALID_HANDLE_VALUE;
    DWORD code = 0;
    for (int attempt = 0; attempt < 100 && file == INVALID_HANDLE_VALUE; ++attempt) {
        temp = tempPathBeside(path, ++tempCounter); // a crash's leftover: try the next name
        file = CreateFileW(temp.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, newAttributes,
                           nullptr);
        code = file == INVALID_HANDLE_VALUE ? GetLastError() : 0;
        if (code != ERROR_FILE_EXISTS && code != ERROR_ALREADY_EXISTS)
            break;
    }
    if (file == INVALID_HANDLE_VALUE) {
        if (exists && (code == ERROR_ACCESS_DENIED || code == ERROR_WRITE_PROTECT)) {
            writeInPlace(path, bytes);
            return;
        }
        Refuse(path, code);
    }
    if ((code = writeFlushClose(file, bytes, false)) != 0) {
        DeleteFileW(temp.c_str());
        Refuse(path, code);
    }
    if (beforeReplace)
        beforeReplace();
    if ((code = putInPlace(temp, path)) != 0) {
        DeleteFileW(temp.c_str());
        Refuse(path, code);
    }
}

void setBeforeReplaceHook(void (*hook)()) {
    beforeReplace = hook;
}

} // namespace platform::filereplace
