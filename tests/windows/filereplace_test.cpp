// The Win32 whole-file read and replace behind the settings file, on real files in a fresh
// folder under the prefix's temp folder. What is on disk is read back with plain Win32 calls,
// not with the unit's own read.
#include "check.h"
#include "platform/settingsfile/filereplace_win.h"

#include <windows.h>

#include <algorithm>
#include <optional>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

namespace {

namespace fr = platform::filereplace;

constexpr std::size_t kLimit = 1024 * 1024;

// File content that prints as its size and first bytes when a check fails.
struct Content {
    std::optional<std::string> bytes; // none: no such file
    bool operator==(const Content&) const = default;
};

std::ostream& operator<<(std::ostream& out, const Content& c) {
    if (!c.bytes)
        return out << "(no file)";
    out << c.bytes->size() << " bytes [";
    const char* hex = "0123456789ABCDEF";
    for (std::size_t i = 0; i < std::min<std::size_t>(c.bytes->size(), 24); ++i) {
        const unsigned char b = (*c.bytes)[i];
        out << (i ? " " : "") << hex[b >> 4] << hex[b & 15];
    }
    return out << (c.bytes->size() > 24 ? " ...]" : "]");
}

Content bytes(std::string bytes) {
    return {std::move(bytes)};
}

std::string narrow(const std::wstring& text) {
    return std::string(text.begin(), text.end()); // the names here are ASCII
}

std::wstring wide(const std::string& text) {
    std::wstring out(text.begin(), text.end());
    std::replace(out.begin(), out.end(), L'/', L'\\');
    return out;
}

Content onDisk(const std::wstring& path) {
    const HANDLE file = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr,
                                    OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE)
        return {};
    std::string bytes;
    char buffer[4096];
    DWORD got = 0;
    while (ReadFile(file, buffer, sizeof buffer, &got, nullptr) && got)
        bytes.append(buffer, got);
    CloseHandle(file);
    return {bytes};
}

void put(const std::wstring& path, const std::string& bytes) {
    const HANDLE file = CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                                    FILE_ATTRIBUTE_NORMAL, nullptr);
    REQUIRE(file != INVALID_HANDLE_VALUE);
    DWORD written = 0;
    const BOOL ok = WriteFile(file, bytes.data(), DWORD(bytes.size()), &written, nullptr);
    CloseHandle(file);
    REQUIRE(ok && written == bytes.size());
}

// The names in a folder, sorted: shows a temp file left behind.
std::vector<std::string> namesIn(const std::wstring& folder) {
    std::vector<std::string> names;
    WIN32_FIND_DATAW found;
    const HANDLE search = FindFirstFileW((folder + L"\\*").c_str(), &found);
    if (search == INVALID_HANDLE_VALUE)
        return names;
    do {
        const std::wstring name = found.cFileName;
        if (name != L"." && name != L"..")
            names.push_back(narrow(name));
    } while (FindNextFileW(search, &found));
    FindClose(search);
    std::sort(names.begin(), names.end());
    return names;
}

// A fresh, empty folder for one case, removed with what it holds when the case ends.
class Folder {
public:
    Folder() {
        static int count = 0;
        wchar_t temp[MAX_PATH];
        REQUIRE(GetTempPathW(MAX_PATH, temp));
        path_ = std::wstring(temp) + L"halvex-files-" + std::to_wstring(GetCurrentProcessId()) +
                L"-" + std::to_wstring(++count);
        REQUIRE(CreateDirectoryW(path_.c_str(), nullptr));
    }
    ~Folder() { remove(path_); }
    Folder(const Folder&) = delete;
    Folder& operator=(const Folder&) = delete;

    std::wstring operator/(const wchar_t* name) const { return path_ + L"\\" + name; }
    const std::wstring& path() const { return path_; }

private:
    static void remove(const std::wstring& folder) {
        for (const std::string& name : namesIn(folder)) {
            const std::wstring path = folder + L"\\" + wide(name);
            SetFileAttributesW(path.c_str(), FILE_ATTRIBUTE_NORMAL);
            if (!DeleteFileW(path.c_str()))
                remove(path);
        }
        RemoveDirectoryW(folder.c_str());
    }
    std::wstring path_;
};

std::string everyByteWithCrLf() {
    std::string bytes = "[MAIN]\r\nPORT=COM3\r\n";
    for (int b = 0; b < 256; ++b)
        bytes += char(b);
    return bytes + "\r\n\r\n";
}

} // namespace

TEST_CASE(file_replace_leaves_exactly_the_new_bytes) {
    const struct {
        const char* row;
        std::optional<std::string> before; // none: no file yet
        std::string after;
    } rows[] = {
        {"new file", std::nullopt, "[MAIN]\r\nPORT=COM3\r\n"},
        {"longer", "[MAIN]\r\nuser=a\r\n", "[MAIN]\r\nuser=abc\r\n[other]\r\nkey=kept\r\n"},
        {"shorter leaves no tail", "[MAIN]\r\nuser=a long name\r\npwd=x\r\n",
         "[MAIN]\r\nuser=a\r\n"},
        {"emptied", "[MAIN]\r\nPORT=COM3\r\n", ""},
        {"CR LF and every byte value kept", "[MAIN]\n", everyByteWithCrLf()},
        {"bare LF and no closing line end", "[MAIN]\r\n", "[MAIN]\nPORT=COM3"},
        {"larger than one read", "x", std::string(200000, 'a') + "\r\nend"},
    };
    for (const auto& r : rows) {
        wintest::Row row(r.row);
        Folder folder;
        const std::wstring file = folder / L"config.cfg";
        if (r.before)
            put(file, *r.before);
        fr::replaceWholeFile(file, r.after);
        CHECK_EQ(onDisk(file), bytes(r.after));
        std::string read;
        CHECK(fr::readWholeFile(file, read, kLimit) == fr::ReadOutcome::Read);
        CHECK_EQ(Content{read}, bytes(r.after));
        CHECK_EQ(namesIn(folder.path()), std::vector<std::string>{"config.cfg"});
    }
}

TEST_CASE(file_replace_keeps_the_attributes_of_the_file) {
    constexpr DWORD kWatched =
        FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM | FILE_ATTRIBUTE_READONLY;
    const struct {
        const char* row;
        DWORD attributes;
    } rows[] = {
        {"plain", FILE_ATTRIBUTE_NORMAL},
        {"hidden", FILE_ATTRIBUTE_HIDDEN},
        {"hidden and system", FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM},
    };
    for (const auto& r : rows) {
        wintest::Row row(r.row);
        Folder folder;
        const std::wstring file = folder / L"config.cfg";
        put(file, "[MAIN]\r\n");
        REQUIRE(SetFileAttributesW(file.c_str(), r.attributes));
        const DWORD before = GetFileAttributesW(file.c_str()) & kWatched;
        REQUIRE(before == (r.attributes & kWatched)); // the prefix keeps what was set
        fr::replaceWholeFile(file, "[MAIN]\r\nPORT=COM4\r\n");
        CHECK_EQ(onDisk(file), bytes("[MAIN]\r\nPORT=COM4\r\n"));
        CHECK_EQ(GetFileAttributesW(file.c_str()) & kWatched, before);
    }
}

TEST_CASE(file_replace_refuses_what_may_not_be_written_and_leaves_it_alone) {
    const std::string old = "[MAIN]\r\nPORT=COM3\r\n";
    const struct {
        const char* row;
        void (*prepare)(const Folder&, const std::wstring& file, const std::string& old);
        const wchar_t* target; // relative to the folder
    } rows[] = {
        {"read-only file",
         [](const Folder&, const std::wstring& file, const std::string& old) {
             put(file, old);
             REQUIRE(SetFileAttributesW(file.c_str(), FILE_ATTRIBUTE_READONLY));
         },
         L"config.cfg"},
        {"folder in place of the file",
         [](const Folder&, const std::wstring& file, const std::string&) {
             REQUIRE(CreateDirectoryW(file.c_str(), nullptr));
         },
         L"config.cfg"},
        {"missing folder", [](const Folder&, const std::wstring&, const std::string&) {},
         L"absent\\config.cfg"},
    };
    for (const auto& r : rows) {
        wintest::Row row(r.row);
        Folder folder;
        const std::wstring file = folder / L"config.cfg";
        r.prepare(folder, file, old);
        const Content before = onDisk(folder / r.target);
        const std::vector<std::string> names = namesIn(folder.path());
        CHECK_THROWS(fr::ReplaceRefused, fr::replaceWholeFile(folder / r.target, "[MAIN]\r\n"));
        CHECK_EQ(onDisk(folder / r.target), before);
        CHECK_EQ(namesIn(folder.path()), names); // no temp file left, nothing created
    }
}

// Another program that has the file open: an editor, a virus scanner, a backup.
TEST_CASE(file_held_by_another_program_is_left_as_it_is) {
    const std::string old = "[MAIN]\r\nuser=me\r\n";
    const struct {
        const char* row;
        DWORD sharing; // what the other program lets others do with the file
        bool readable;
    } rows[] = {
        {"shares nothing", 0, false},
        // Writing is allowed, so the file passes for writable; only the replace is refused.
        {"shares all but deleting", FILE_SHARE_READ | FILE_SHARE_WRITE, true},
    };
    for (const auto& r : rows) {
        wintest::Row row(r.row);
        Folder folder;
        const std::wstring file = folder / L"config.cfg";
        put(file, old);
        const HANDLE held = CreateFileW(file.c_str(), GENERIC_READ | GENERIC_WRITE, r.sharing,
                                        nullptr, OPEN_EXISTING, 0, nullptr);
        REQUIRE(held != INVALID_HANDLE_VALUE);
        std::string read = "stale";
        CHECK(fr::readWholeFile(file, read, kLimit) ==
              (r.readable ? fr::ReadOutcome::Read : fr::ReadOutcome::Unreadable));
        CHECK_EQ(Content{read}, bytes(r.readable ? old : ""));
        CHECK_THROWS(fr::ReplaceRefused, fr::replaceWholeFile(file, "[MAIN]\r\n"));
        CloseHandle(held);
        CHECK_EQ(onDisk(file), bytes(old));
        CHECK_EQ(namesIn(folder.path()), std::vector<std::string>{"config.cfg"});
    }
}

TEST_CASE(file_read_tells_a_missing_file_from_an_unreadable_one) {
    Folder folder;
    REQUIRE(CreateDirectoryW((folder / L"sub").c_str(), nullptr));
    const struct {
        const char* row;
        std::wstring path;
        fr::ReadOutcome outcome;
    } rows[] = {
        {"missing file", folder / L"config.cfg", fr::ReadOutcome::Missing},
        {"missing folder", folder / L"absent\\config.cfg", fr::ReadOutcome::Missing},
        {"a folder", folder / L"sub", fr::ReadOutcome::Unreadable},
        {"a device", L"\\\\.\\NUL", fr::ReadOutcome::Unreadable},
    };
    for (const auto& r : rows) {
        wintest::Row row(r.row);
        std::string read = "stale";
        CHECK(fr::readWholeFile(r.path, read, kLimit) == r.outcome);
        CHECK(read.empty());
    }
}

TEST_CASE(file_read_refuses_a_file_past_the_limit) {
    Folder folder;
    const std::wstring file = folder / L"config.cfg";
    const std::string content = "[MAIN]\r\nuser=" + std::string(100, 'u') + "\r\n";
    put(file, content);
    const struct {
        const char* row;
        std::size_t limit;
        fr::ReadOutcome outcome;
        std::string read;
    } rows[] = {
        {"one byte under the size", content.size() - 1, fr::ReadOutcome::Unreadable, ""},
        {"exactly the size", content.size(), fr::ReadOutcome::Read, content},
    };
    for (const auto& r : rows) {
        wintest::Row row(r.row);
        std::string read = "stale";
        CHECK(fr::readWholeFile(file, read, r.limit) == r.outcome);
        CHECK_EQ(read, r.read);
    }
}

// Two writers of one file take turns: a second lock waits for the first, and gives up when it
// is held for longer than it may wait.
TEST_CASE(update_lock_makes_writers_take_turns) {
    Folder folder;
    const std::wstring file = folder / L"config.cfg";
    void* first = fr::lockForUpdate(file, 0);
    REQUIRE(first != nullptr);
    bool refused = false;
    std::thread other([&] {
        try {
            fr::unlockUpdate(fr::lockForUpdate(folder / L"CONFIG.CFG", 100)); // same file
        } catch (const fr::ReplaceRefused&) {
            refused = true;
        }
    });
    other.join();
    CHECK(refused);
    bool taken = false;
    std::thread later([&] {
        void* lock = fr::lockForUpdate(file, 5000);
        taken = lock != nullptr;
        fr::unlockUpdate(lock);
    });
    Sleep(50);
    fr::unlockUpdate(first); // the waiting writer goes on now
    later.join();
    CHECK(taken);
    // Another file's lock is another lock.
    void* a = fr::lockForUpdate(file, 0);
    bool otherFile = false;
    std::thread third([&] {
        void* b = fr::lockForUpdate(folder / L"other.cfg", 0);
        otherFile = b != nullptr;
        fr::unlockUpdate(b);
    });
    third.join();
    fr::unlockUpdate(a);
    CHECK(otherFile);
}

namespace {

struct SeenAtReplace {
    std::wstring folder, file;
    Content file_;
    std::vector<Content> others; // the files beside it
    int calls = 0;
} seen;

void lookBeforeReplace() {
    ++seen.calls;
    seen.file_ = onDisk(seen.file);
    seen.others.clear();
    for (const std::string& name : namesIn(seen.folder))
        if (name != "config.cfg")
            seen.others.push_back(onDisk(seen.folder + L"\\" + wide(name)));
}

} // namespace

// The one moment a crash could show a half-done write: the new content is complete on disk
// beside the file, and the file itself is still the old one, whole.
TEST_CASE(file_replace_holds_old_and_new_content_whole_at_the_moment_of_the_replace) {
    const std::string after = "[MAIN]\r\nuser=new\r\n[x]\r\ny=z\r\n";
    const struct {
        const char* row;
        std::optional<std::string> before;
    } rows[] = {
        {"existing file", std::string("[MAIN]\r\nuser=old\r\n") + std::string(5000, ';') + "\r\n"},
        {"new file", std::nullopt},
    };
    for (const auto& r : rows) {
        wintest::Row row(r.row);
        Folder folder;
        seen = {folder.path(), folder / L"config.cfg", {}, {}, 0};
        if (r.before)
            put(seen.file, *r.before);
        fr::setBeforeReplaceHook(lookBeforeReplace);
        fr::replaceWholeFile(seen.file, after);
        fr::setBeforeReplaceHook(nullptr);
        CHECK_EQ(seen.calls, 1);
        CHECK_EQ(seen.file_, Content{r.before});
        CHECK_EQ(seen.others.size(), std::size_t(1)); // the new content, complete, beside it
        if (seen.others.size() == 1)
            CHECK_EQ(seen.others[0], bytes(after));
        CHECK_EQ(onDisk(seen.file), bytes(after));
        CHECK_EQ(namesIn(folder.path()), std::vector<std::string>{"config.cfg"});
    }
}

// The script makes a folder in which no file can be added (chattr +i on the Linux side: wine
// applies no Windows access rules of its own) and passes it as --locked. It holds
// "writable.cfg" and "readonly.cfg" (no write bits, so read-only to wine); beside the folder
// lies "frozen.cfg", a file that cannot be opened for writing but is not marked read-only.
TEST_CASE_ON_REQUEST(file_replace_in_a_folder_that_takes_no_new_files) {
    const std::string option = wintest::option("locked");
    REQUIRE(!option.empty());
    const std::wstring root = wide(option);
    const std::wstring folder = root + L"\\folder";
    const std::vector<std::string> names = {"readonly.cfg", "writable.cfg"};
    REQUIRE(namesIn(folder) == names);
    const std::wstring probe = folder + L"\\probe";
    const HANDLE created = CreateFileW(probe.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                                       FILE_ATTRIBUTE_NORMAL, nullptr);
    if (created != INVALID_HANDLE_VALUE) {
        CloseHandle(created);
        DeleteFileW(probe.c_str());
    }
    REQUIRE(created == INVALID_HANDLE_VALUE); // the lock holds under wine

    // No replace is possible, so the file is written where it is, cut to the new length.
    const std::wstring writable = folder + L"\\writable.cfg";
    for (const std::string& content :
         {std::string("[MAIN]\r\nPORT=COM3\r\n"), std::string("[MAIN]\r\n"),
          std::string("[MAIN]\r\nuser=longer than both before\r\n[other]\r\nk=v\r\n")}) {
        wintest::Row row("in place, " + std::to_string(content.size()) + " bytes");
        fr::replaceWholeFile(writable, content);
        CHECK_EQ(onDisk(writable), bytes(content));
        CHECK_EQ(namesIn(folder), names);
    }

    const struct {
        const char* row;
        std::wstring path;
    } refused[] = {
        {"new file", folder + L"\\config.cfg"},
        {"read-only file", folder + L"\\readonly.cfg"},
        {"file that cannot be opened for writing", root + L"\\frozen.cfg"},
    };
    for (const auto& r : refused) {
        wintest::Row row(r.row);
        const Content before = onDisk(r.path);
        CHECK_THROWS(fr::ReplaceRefused, fr::replaceWholeFile(r.path, "[MAIN]\r\nPORT=COM9\r\n"));
        CHECK_EQ(onDisk(r.path), before);
        CHECK_EQ(namesIn(folder), names);
        CHECK_EQ(namesIn(root), (std::vector<std::string>{"folder", "frozen.cfg"}));
    }
}

// The script makes a folder (--linked) holding "real.cfg" and "config.cfg", a symbolic link to
// it made on the Linux side, and checks afterwards that the link is still a link.
TEST_CASE_ON_REQUEST(file_replace_through_a_symbolic_link_writes_its_target) {
    const std::string option = wintest::option("linked");
    REQUIRE(!option.empty());
    const std::wstring folder = wide(option);
    const std::vector<std::string> names = {"config.cfg", "real.cfg"};
    REQUIRE(namesIn(folder) == names);
    for (const std::string& content :
         {std::string("[MAIN]\r\nPORT=COM3\r\n"), std::string("[MAIN]\r\nPORT=COM4\r\n")}) {
        wintest::Row row(content.substr(8, 9));
        fr::replaceWholeFile(folder + L"\\config.cfg", content);
        CHECK_EQ(onDisk(folder + L"\\real.cfg"), bytes(content));
        CHECK_EQ(onDisk(folder + L"\\config.cfg"), bytes(content));
        CHECK_EQ(namesIn(folder), names);
    }
}
