#include "platform/desktop/systemshellopen.h"

#include <windows.h>
// after windows.h, which it needs
#include <shellapi.h>

namespace platform {

// The shell's "open" verb, as Explorer would do it: the default browser takes the address.
void systemShellOpen(const QString& url) {
    const std::wstring wide = url.toStdWString();
    ShellExecuteW(nullptr, L"open", wide.c_str(), nullptr, nullptr, SW_SHOWNORMAL);
}

} // namespace platform
