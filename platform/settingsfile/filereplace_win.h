#pragma once
// Whole-file read and durable whole-file replace on the Win32 file functions. Free of Qt so it
// can be built and tested on its own; the settings store adapts it to Qt's types.
#include <cstddef>
#include <stdexcept>
#include <string>

namespace platform::filereplace {

enum class ReadOutcome { Read, Missing, Unreadable };

// Reads every byte of the file. Missing: no such file or folder. Unreadable also: anything but
// a file on a disk (a device, a pipe), and a file of more than maxBytes.
ReadOutcome readWholeFile(const std::wstring& path, std::string& bytes, std::size_t maxBytes);

// The file is left as it was (a read-only file, a file or folder the user may not write).
class ReplaceRefused : public std::runtime_error {
public:
    explicit ReplaceRefused(const std::wstring& path, unsigned long code);
    unsigned long code() const { return code_; } // the system's error code

private:
    unsigned long code_;
};

// The file holds exactly `bytes` on disk when this returns, and keeps its attributes. The
// new content goes to a file beside it that then takes its place, so a crash leaves either
// the old or the new content. When the folder lets nobody add a file but the file itself may
// be written, the file is overwritten in place instead; what the file grows by is written first,
// so a full disk leaves the file as it was. Through a symbolic link the link's target is
// replaced and the link stays. Throws ReplaceRefused.
void replaceWholeFile(const std::wstring& path, const std::string& bytes);

// A lock held from a write's read to its replace, so that two programs writing the same file
// take turns: a named mutex of the file's full path. Only writers that take it are held off.
// Returns the lock to give to unlockUpdate, or nullptr when the system gave none; throws
// ReplaceRefused when another holds it for longer than waitMs.
void* lockForUpdate(const std::wstring& path, unsigned long waitMs);
void unlockUpdate(void* lock);

// Called after the new content is on disk beside the file and before it replaces the file.
void setBeforeReplaceHook(void (*hook)());

} // namespace platform::filereplace
