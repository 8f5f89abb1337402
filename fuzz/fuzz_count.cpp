// Arbitrary bytes from the line: findCount gives a count only where a whole count answer with
// the asked-for sequence number and both checks lies in them, the first such one, and its count
// field; a real answer placed behind the bytes is always found, or an earlier one. The
// cycle's way through eight hexadecimal digits and countFromHex gives the same number. Arbitrary
// text to countFromHex either converts as hexadecimal or fails with the conversion error.
#include "common/errors.h"
#include "device/radex.h"
#include "device/radexframes.h"
#include <QString>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <vector>

namespace {

using Bytes = std::vector<std::uint8_t>;

unsigned word(const Bytes& b, std::size_t at) {
    return unsigned(b[at]) | unsigned(b[at + 1]) << 8;
}

// The answer layout written out again, word by word, to check the decoder against.
unsigned foldedCheck(const Bytes& b, std::size_t from, std::size_t words) {
    unsigned sum = 0;
    for (std::size_t i = 0; i < words; ++i)
        sum += word(b, from + 2 * i);
    while (sum > 0xFFFF)
        sum = (sum & 0xFFFF) + (sum >> 16);
    return 0xFFFF - sum;
}

std::optional<DeviceCount> reference(const Bytes& b, unsigned sequence) {
    for (std::size_t at = 0; at + 34 <= b.size(); ++at)
        if (word(b, at) == 0xFF7A && word(b, at + 2) == 0x8020 && word(b, at + 4) == 22 &&
            word(b, at + 6) == sequence && word(b, at + 8) == 0 &&
            word(b, at + 10) == foldedCheck(b, at, 5) && word(b, at + 12) == 0x0800 &&
            word(b, at + 32) == foldedCheck(b, at + 12, 10))
            return DeviceCount(word(b, at + 28)) | DeviceCount(word(b, at + 30)) << 16;
    return std::nullopt;
}

Bytes answerFor(unsigned sequence, DeviceCount count) {
    Bytes a = {0x7A,
               0xFF,
               0x20,
               0x80,
               0x16,
               0x00,
               std::uint8_t(sequence),
               std::uint8_t(sequence >> 8),
               0x00,
               0x00,
               0x00,
               0x00,
               0x00,
               0x08,
               0x00,
               0x00,
               0x0C,
               0x00,
               0x00,
               0x00};
    for (int i = 0; i < 8; ++i)
        a.push_back(0);
    for (int i = 0; i < 4; ++i)
        a.push_back(std::uint8_t(count >> (8 * i)));
    a.push_back(0);
    a.push_back(0);
    const unsigned header = foldedCheck(a, 0, 5);
    a[10] = std::uint8_t(header);
    a[11] = std::uint8_t(header >> 8);
    const unsigned payload = foldedCheck(a, 12, 10);
    a[32] = std::uint8_t(payload);
    a[33] = std::uint8_t(payload >> 8);
    return a;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 2)
        return 0;
    const unsigned sequence = data[0] | data[1] << 8;
    const Bytes received(data + 2, data + size);

    const std::optional<DeviceCount> found = findCount(received, std::uint16_t(sequence));
    if (found != reference(received, sequence))
        std::abort();

    // A real answer behind the bytes: found, unless the bytes (or bytes and answer together)
    // hold an earlier one, which the reference names.
    const DeviceCount planted = size >= 6
                                    ? DeviceCount(data[2]) | DeviceCount(data[3]) << 8 |
                                          DeviceCount(data[4]) << 16 | DeviceCount(data[5]) << 24
                                    : 42;
    Bytes withAnswer = received;
    const Bytes answer = answerFor(sequence, planted);
    withAnswer.insert(withAnswer.end(), answer.begin(), answer.end());
    const std::optional<DeviceCount> behind = findCount(withAnswer, std::uint16_t(sequence));
    if (!behind || behind != reference(withAnswer, sequence) || (found && behind != found))
        std::abort();

    const QString hex = QStringLiteral("%1").arg(*behind, 8, 16, QLatin1Char('0')).toUpper();
    if (countFromHex(hex) != std::int64_t(*behind))
        std::abort();

    const QString text = QString::fromLatin1(reinterpret_cast<const char*>(data), qsizetype(size));
    try {
        const std::int64_t value = countFromHex(text);
        const QString& digits = text;
        bool ok = false;
        const std::uint64_t wanted = digits.toULongLong(&ok, 16);
        // QString accepts a "0x" lead and blanks that countFromHex refuses: only digits count.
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
