#include "device/radexframes.h"

namespace {

struct Payload {
    std::uint16_t word1;
    std::uint16_t check;
};

// Payload word 2 is 0x000C in every kind; the check word is 0xFFFF minus the payload's sum.
constexpr std::uint16_t kPayloadWord2 = 0x000C;

constexpr Payload payloadOf(RequestKind kind) {
    switch (kind) {
    case RequestKind::StartRequest:
        return {0x0001, 0xFFF2};
    case RequestKind::WakeRequest:
        return {0x0801, 0xF7F2};
    case RequestKind::CountRequest:
        break;
    }
    return {0x0800, 0xF7F3};
}

void putWord(RequestFrame& frame, std::size_t offset, std::uint16_t word) {
    frame[offset] = static_cast<std::uint8_t>(word & 0xFF);
    frame[offset + 1] = static_cast<std::uint8_t>(word >> 8);
}

} // namespace

RequestFrame buildFrame(RequestKind kind, const RequestNumbers& numbers) {
    const Payload payload = payloadOf(kind);
    RequestFrame frame{};
    putWord(frame, 0, 0xFF7B);
    putWord(frame, 2, 0x0020);
    putWord(frame, 4, 0x0006);
    putWord(frame, 6, static_cast<std::uint16_t>(numbers.sequence & 0xFF));
    putWord(frame, 8, 0x0000);
    putWord(frame, 10, static_cast<std::uint16_t>(numbers.check & 0xFF));
    putWord(frame, 12, payload.word1);
    putWord(frame, 14, kPayloadWord2);
    putWord(frame, 16, payload.check);
    return frame;
}

std::uint16_t answerCheckWord(std::span<const std::uint8_t> words) {
    std::uint32_t sum = 0;
    for (std::size_t i = 0; i + 1 < words.size(); i += 2)
        sum += static_cast<std::uint32_t>(words[i] | words[i + 1] << 8);
    while (sum >> 16)
        sum = (sum & 0xFFFF) + (sum >> 16);
    return static_cast<std::uint16_t>(0xFFFF - sum);
}

namespace {

std::uint16_t wordAt(std::span<const std::uint8_t> bytes, std::size_t offset) {
    return static_cast<std::uint16_t>(bytes[offset] | bytes[offset + 1] << 8);
}

bool isCountAnswer(std::span<const std::uint8_t> frame, std::uint16_t sequence) {
    constexpr std::uint16_t kLength = kCountAnswerSize - 12; // payload and its check
    return wordAt(frame, 0) == 0xFF7A && wordAt(frame, 2) == 0x8020 &&
           wordAt(frame, 4) == kLength && wordAt(frame, 6) == sequence &&
           wordAt(frame, 8) == 0x0000 && wordAt(frame, 10) == answerCheckWord(frame.first(10)) &&
           wordAt(frame, 12) == 0x0800 && wordAt(frame, 14) == 0x0000 &&
           wordAt(frame, 16) == 0x000C && wordAt(frame, 18) == 0x0000 &&
           wordAt(frame, 32) == answerCheckWord(frame.subspan(12, 20));
}

} // namespace

namespace {
std::uint32_t longAt(std::span<const std::uint8_t> frame, std::size_t at) {
    return static_cast<std::uint32_t>(wordAt(frame, at)) |
           static_cast<std::uint32_t>(wordAt(frame, at + 2)) << 16;
}
} // namespace

std::optional<CountAnswerValues> findCountAnswer(std::span<const std::uint8_t> received,
                                                 std::uint16_t sequence) {
    for (std::size_t at = 0; at + kCountAnswerSize <= received.size(); ++at) {
        const auto frame = received.subspan(at, kCountAnswerSize);
        if (!isCountAnswer(frame, sequence))
            continue;
        const CountAnswerValues values{longAt(frame, 28), longAt(frame, 20), longAt(frame, 24)};
        if (values.count <= kMostCpm && values.doseRate <= kMostDoseRate &&
            values.dose <= kMostDose)
            return values;
    }
    return std::nullopt;
}

std::optional<DeviceCount> findCount(std::span<const std::uint8_t> received,
                                     std::uint16_t sequence) {
    const auto answer = findCountAnswer(received, sequence);
    if (!answer)
        return std::nullopt;
    return answer->count;
}
