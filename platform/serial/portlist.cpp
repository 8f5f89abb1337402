#include "platform/serial/serialport.h"

#include <algorithm>
#include <filesystem>

namespace platform {

namespace {
// ASCII folding on purpose: port names are ASCII, and the locale must not change the order.
unsigned char folded(unsigned char c) {
    return c >= 'A' && c <= 'Z' ? c + ('a' - 'A') : c;
}

bool lessIgnoringCase(const std::string& a, const std::string& b) {
    return std::lexicographical_compare(
        a.begin(), a.end(), b.begin(), b.end(),
        [](unsigned char x, unsigned char y) { return folded(x) < folded(y); });
}
} // namespace

bool isPortPresent(const std::string& name) {
    if (name.empty())
        return false;
    if (name.find('/') != std::string::npos) {
        std::error_code ignored;
        return std::filesystem::exists(name, ignored);
    }
    const std::vector<std::string> names = listPortNames();
    return std::find(names.begin(), names.end(), name) != names.end();
}

void sortPortNames(std::vector<std::string>& names) {
    std::stable_sort(names.begin(), names.end(), lessIgnoringCase);
}

} // namespace platform
