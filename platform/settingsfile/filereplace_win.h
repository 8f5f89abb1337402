#pragma once
// Whole-file read and durable whole-file replace on the Win32 file functions. Free of Qt so it
// can be built and tested on its own; the settings store adapts it to Qt's types.
#include <stdexcept>
#include <string>

namespace platform::filereplace {

enum class ReadOutcome { Read, Missing, Unreadable };

// Reads every byte of the file. Missing: no such file or folder.
ReadOutcome readWholeFile(const std::wstring& path, std::string& bytes);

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
// be written, the file is overwritten in place instead. Throws ReplaceRefused.
void replaceWholeFile(const std::wstring& path, const std::string& bytes);

// Called after the new content is on disk beside the file and before it replaces the file.
void setBeforeReplaceHook(void (*hook)());

} // namespace platform::filereplace
