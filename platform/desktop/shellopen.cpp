#include "platform/desktop/shellopen.h"

namespace platform {
namespace {
std::function<void(const QString&)>& seam() {
    static std::function<void(const QString&)> s;
    return s;
}
} // namespace

void shellOpen(const QString& url) {
    if (seam()) {
        seam()(url);
        return;
    }
    systemShellOpen(url);
}

void setShellOpenSeam(std::function<void(const QString&)> s) {
    seam() = std::move(s);
}

} // namespace platform
