#include "platform/shellopen/shellopen.h"

namespace platform {
namespace {
std::function<void(const QString&)>& seam() {
    static std::function<void(const QString&)> s;
    return s;
}
std::function<void(const QString&)>& opener() {
    static std::function<void(const QString&)> o;
    return o;
}
} // namespace

void shellOpen(const QString& url) {
    if (seam()) {
        seam()(url);
        return;
    }
    if (opener())
        opener()(url);
}

void setShellOpener(std::function<void(const QString&)> o) {
    opener() = std::move(o);
}

void setShellOpenSeam(std::function<void(const QString&)> s) {
    seam() = std::move(s);
}

} // namespace platform
