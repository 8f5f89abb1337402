#include "platform/serial/serialport.h"

#include <algorithm>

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

void sortPortNames(std::vector<std::string>& names) {
    std::stable_sort(names.begin(), names.end(), lessIgnoringCase);
}

} // namespace platform
