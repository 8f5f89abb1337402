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

bool seek(HANDLE file, long long at) {
    LARGE_INTEGER to;
    to.QuadPart = at;
    return SetFilePointerEx(file, to, nullptr, FILE_BEGIN) != 0;
}

// Writes, cuts the file to `length` unless it is negative, flushes and closes; the first
// failure's code, or 0.
DWORD writeFlushClose(HANDLE file, const std::string& bytes, bool cutToLength,
                      long long length = -1) {
    DWORD code = 0;
    if (!writeAll(file, bytes) || (cutToLength && length >= 0 && !seek(file, length)) ||
        (cutToLength && !SetEndOfFile(file)) || !FlushFileBuffers(file))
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
// possible, so the content is overwritten and cut to length. What the file grows by is written
// first, beyond its old end, so that a full disk is met before a byte of the old content is
// touched; cut back, the file is as it was.
void writeInPlace(const std::wstring& path, const std::string& bytes) {
    const HANDLE file = CreateFileW(path.c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr,
                                    OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE)
        Refuse(path, GetLastError());
    LARGE_INTEGER size{};
    if (!GetFileSizeEx(file, &size)) {
        const DWORD code = GetLastError();
        CloseHandle(file);
        Refuse(path, code);
    }
    const auto oldSize = static_cast<std::size_t>(size.QuadPart);
    if (bytes.size() > oldSize) {
        if (!seek(file, static_cast<long long>(oldSize)) ||
            !writeAll(file, bytes.substr(oldSize)) || !FlushFileBuffers(file)) {
            const DWORD code = GetLastError();
            if (seek(file, static_cast<long long>(oldSize)))
                SetEndOfFile(file);
            FlushFileBuffers(file);
            CloseHandle(file);
            Refuse(path, code);
        }
    }
    if (!seek(file, 0)) {
        const DWORD code = GetLastError();
        CloseHandle(file);
        Refuse(path, code);
    }
    if (const DWORD code = writeFlushClose(file, bytes.substr(0, std::min(bytes.size(), oldSize)),
                                           true, static_cast<long long>(bytes.size())))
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

std::wstring fullPath(const std::wstring& path) {
    std::wstring full(32768, L'\0');
    const DWORD n = GetFullPathNameW(path.c_str(), 32768, full.data(), nullptr);
    if (n == 0 || n >= 32768)
        return path;
    full.resize(n);
    return full;
}

std::wstring upper(std::wstring text) {
    CharUpperBuffW(text.data(), static_cast<DWORD>(text.size()));
    return text;
}

// The file a replace must put the new content in: the end of a chain of symbolic links, so
// that the link stays and its target gets the change (a move onto the link would replace the
// link itself). The path itself when it names no existing file or no link.
std::wstring linkTarget(const std::wstring& path) {
    const HANDLE file =
        CreateFileW(path.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                    nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (file == INVALID_HANDLE_VALUE)
        return path;
    std::wstring final(32768, L'\0');
    const DWORD n = GetFinalPathNameByHandleW(file, final.data(), 32768,
                                              FILE_NAME_NORMALIZED | VOLUME_NAME_DOS);
    CloseHandle(file);
    if (n == 0 || n >= 32768)
        return path;
    final.resize(n);
    const std::wstring plain = final.rfind(L"\\\\?\\", 0) == 0 ? final.substr(4) : final;
    return upper(plain) == upper(fullPath(path)) ? path : final;
}

} // namespace

ReplaceRefused::ReplaceRefused(const std::wstring& path, unsigned long code)
    : std::runtime_error("cannot write " + utf8(path) + " (error " + std::to_string(code) + ")"),
      code_(code) {}

ReadOutcome readWholeFile(const std::wstring& path, std::string& bytes, std::size_t maxBytes) {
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
    LARGE_INTEGER size{};
    if (GetFileType(file) != FILE_TYPE_DISK || !GetFileSizeEx(file, &size) ||
        static_cast<unsigned long long>(size.QuadPart) > maxBytes) {
        CloseHandle(file);
        return ReadOutcome::Unreadable;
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
        if (bytes.size() > maxBytes) { // grew while being read
            CloseHandle(file);
            bytes.clear();
            return ReadOutcome::Unreadable;
        }
    }
    CloseHandle(file);
    return ReadOutcome::Read;
}

void replaceWholeFile(const std::wstring& given, const std::string& bytes) {
    const std::wstring path = linkTarget(given);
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

// The mutex is named after the full path of the link's target in upper case (names on Windows match
// without regard to case), hashed: a mutex name may not hold a backslash and has a length limit.
void* lockForUpdate(const std::wstring& path, unsigned long waitMs) {
    const std::wstring key = upper(fullPath(linkTarget(path)));
    unsigned long long hash = 14695981039346656037ull; // FNV-1a
    for (const wchar_t c : key) {
        hash ^= static_cast<unsigned long long>(c);
        hash *= 1099511628211ull;
    }
    wchar_t name[64];
    wsprintfW(name, L"Local\\halvex-settings-%08lx%08lx", static_cast<unsigned long>(hash >> 32),
              static_cast<unsigned long>(hash & 0xFFFFFFFFu));
    const HANDLE mutex = CreateMutexW(nullptr, FALSE, name);
    if (!mutex)
        return nullptr; // written unlocked, as before
    const DWORD waited = WaitForSingleObject(mutex, waitMs);
    // Abandoned: its holder ended without giving it up; it is ours now.
    if (waited == WAIT_OBJECT_0 || waited == WAIT_ABANDONED)
        return mutex;
    CloseHandle(mutex);
    Refuse(path, waited == WAIT_TIMEOUT ? ERROR_TIMEOUT : GetLastError());
}

void unlockUpdate(void* lock) {
    if (!lock)
        return;
    ReleaseMutex(static_cast<HANDLE>(lock));
    CloseHandle(static_cast<HANDLE>(lock));
}

void setBeforeReplaceHook(void (*hook)()) {
    beforeReplace = hook;
}

} // namespace platform::filereplace
