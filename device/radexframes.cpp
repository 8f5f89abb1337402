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

constexpr Payload PayloadOf(RequestKind kind) {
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

void PutWord(RequestFrame& frame, std::size_t offset, std::uint16_t word) {
    frame[offset] = static_cast<std::uint8_t>(word & 0xFF);
    frame[offset + 1] = static_cast<std::uint8_t>(word >> 8);
}

} // namespace

RequestFrame BuildFrame(RequestKind kind) {
    const Payload payload = PayloadOf(kind);
    RequestFrame frame{};
    PutWord(frame, 0, 0xFF7B);
    PutWord(frame, 2, 0x0020);
    PutWord(frame, 4, 0x0006);
    PutWord(frame, 6, static_cast<std::uint16_t>(SeqNo & 0xFF));
    PutWord(frame, 8, 0x0000);
    PutWord(frame, 10, static_cast<std::uint16_t>(CheckNo & 0xFF));
    PutWord(frame, 12, payload.word1);
    PutWord(frame, 14, kPayloadWord2);
    PutWord(frame, 16, payload.check);
    return frame;
}

void StepNumbers() {
    ++SeqNo;
    --CheckNo;
}

void ResetNumbers() {
    SeqNo = 1;
    CheckNo = 93;
}

std::array<std::uint8_t, 4> CountBytes(const std::vector<std::uint8_t>& answer) {
    if (answer.size() < 4)
        throw std::length_error("answer too short for a count");
    const std::size_t start = answer.size() >= 6 ? answer.size() - 6 : 0;
    return {answer[start], answer[start + 1], answer[start + 2], answer[start + 3]};
}

DeviceCount TakeCount(const std::vector<std::uint8_t>& answer) {
    const auto b = CountBytes(answer);
    return static_cast<DeviceCount>(b[0]) | static_cast<DeviceCount>(b[1]) << 8 |
           static_cast<DeviceCount>(b[2]) << 16 | static_cast<DeviceCount>(b[3]) << 24;
}
