// Arbitrary answers from the device: the count is the little-endian value of the four bytes
// before the last two (of the first four for four or five bytes), and the cycle's way through
// eight hexadecimal digits and hexToInt gives the same number. Arbitrary text to hexToInt
// either converts as hexadecimal or fails with the conversion error, nothing else.
#include "common/errors.h"
#include "device/radexframes.h"
#include "device/readingcycle.h"
#include <QString>
#include <cstdint>
#include <cstdlib>
#include <stdexcept>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::vector<std::uint8_t> answer(data, data + std::min<std::size_t>(size, 64));
    try {
        const DeviceCount count = takeCount(answer);
        const std::size_t n = answer.size();
        const std::size_t at = n >= 6 ? n - 6 : 0;
        const DeviceCount wanted = DeviceCount(answer[at]) | DeviceCount(answer[at + 1]) << 8 |
                                   DeviceCount(answer[at + 2]) << 16 |
                                   DeviceCount(answer[at + 3]) << 24;
        if (n < 4 || count != wanted)
            std::abort();
        const QString hex = QStringLiteral("%1").arg(count, 8, 16, QLatin1Char('0')).toUpper();
        if (hexToInt(hex) != std::int64_t(count))
            std::abort();
    } catch (const std::length_error&) {
        if (answer.size() >= 4)
            std::abort();
    }

    const QString text = QString::fromLatin1(reinterpret_cast<const char*>(data), qsizetype(size));
    try {
        const std::int64_t value = hexToInt(text);
        QString digits = text.startsWith(QLatin1Char('$')) ? text.mid(1) : text;
        bool ok = false;
        const std::uint64_t wanted = digits.toULongLong(&ok, 16);
        // QString accepts a "0x" lead and blanks that hexToInt refuses: only digits count.
        if (digits.isEmpty() || digits.size() > 16 || !ok || std::int64_t(wanted) != value)
            std::abort();
        for (QChar c : digits)
            if (!c.isDigit() &&
                !(c.toLower() >= QLatin1Char('a') && c.toLower() <= QLatin1Char('f')))
                std::abort();
    } catch (const ProgramError&) {
    }
    return 0;
}
