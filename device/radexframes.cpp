#include "device/radexframes.h"

#include "common/globals.h"
#include <stdexcept>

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

RequestFrame buildFrame(RequestKind kind) {
    const Payload payload = payloadOf(kind);
    RequestFrame frame{};
    putWord(frame, 0, 0xFF7B);
    putWord(frame, 2, 0x0020);
    putWord(frame, 4, 0x0006);
    putWord(frame, 6, static_cast<std::uint16_t>(requestSequence & 0xFF));
    putWord(frame, 8, 0x0000);
    putWord(frame, 10, static_cast<std::uint16_t>(requestCheck & 0xFF));
    putWord(frame, 12, payload.word1);
    putWord(frame, 14, kPayloadWord2);
    putWord(frame, 16, payload.check);
    return frame;
}

void stepNumbers() {
    ++requestSequence;
    --requestCheck;
}

void resetNumbers() {
    requestSequence = 1;
    requestCheck = 93;
}

std::array<std::uint8_t, 4> countBytes(const std::vector<std::uint8_t>& answer) {
    if (answer.size() < 4)
        throw std::length_error("answer too short for a count");
    const std::size_t start = answer.size() >= 6 ? answer.size() - 6 : 0;
    return {answer[start], answer[start + 1], answer[start + 2], answer[start + 3]};
}

DeviceCount takeCount(const std::vector<std::uint8_t>& answer) {
    const auto b = countBytes(answer);
    return static_cast<DeviceCount>(b[0]) | static_cast<DeviceCount>(b[1]) << 8 |
           static_cast<DeviceCount>(b[2]) << 16 | static_cast<DeviceCount>(b[3]) << 24;
}
