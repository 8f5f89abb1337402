#pragma once
// Request frames of the Radex ONE and the count field of its answer.
#include "common/types.h"
#include <array>
#include <cstdint>
#include <optional>
#include <span>

enum class RequestKind { StartRequest, WakeRequest, CountRequest };

using RequestFrame = std::array<std::uint8_t, 18>;

// The running numbers of the request headers.
struct RequestNumbers {
    std::int32_t sequence = 1;
    std::int32_t check = 93;

    // After the read that follows a request: sequence up by one, check down by one.
    void step() {
        ++sequence;
        --check;
    }
    // Sequence 1 and check 93, first step of every wake-up exchange.
    void reset() { *this = RequestNumbers{}; }
};

// The 18 bytes of a request of the given kind, headed with the numbers' low bytes.
RequestFrame buildFrame(RequestKind kind, const RequestNumbers& numbers);

// The count request's answer: 7A FF 20 80, length 0x16, the request's sequence word, 00 00,
// the header check, then 00 08 00 00 0C 00 00 00, dose rate, dose and count (each 32 bits),
// and the payload check. The checks are 0xFFFF minus the one's-complement sum of the words
// they cover, as the device computes them.
inline constexpr std::size_t kCountAnswerSize = 34;

// One's-complement sum of little-endian words (the carry folded back in), subtracted from 0xFFFF.
std::uint16_t answerCheckWord(std::span<const std::uint8_t> words);

// What the count request's answer carries, as the device sends it (unsigned, little-endian).
struct CountAnswerValues {
    DeviceCount count = 0;
    std::uint32_t doseRate = 0; // 0.01 µSv/h
    std::uint32_t dose = 0;     // accumulated, 0.01 µSv
};

// The values of the first answer to the count request numbered sequence found anywhere in
// received; nothing when no run of bytes there is such an answer with both checks right.
// Answers to other requests, echoes, text and noise around it are passed over.
std::optional<CountAnswerValues> findCountAnswer(std::span<const std::uint8_t> received,
                                                 std::uint16_t sequence);
// findCountAnswer's count alone.
std::optional<DeviceCount> findCount(std::span<const std::uint8_t> received,
                                     std::uint16_t sequence);
