#pragma once
// Request frames of the Radex ONE and the count field of its answer.
#include "common/types.h"
#include <array>
#include <cstdint>
#include <vector>

enum class RequestKind { StartRequest, WakeRequest, CountRequest };

using RequestFrame = std::array<std::uint8_t, 18>;

// The 18 bytes of a request of the given kind, headed with the current SeqNo and CheckNo.
RequestFrame BuildFrame(RequestKind kind);
// After the read that follows a request: SeqNo up by one, CheckNo down by one.
void StepNumbers();
// SeqNo 1 and CheckNo 93, first step of every wake-up exchange.
void ResetNumbers();

// The four bytes that carry the count, as received: the first four of the answer's last six
// (of the whole answer when it is shorter). Throws std::length_error below four bytes.
std::array<std::uint8_t, 4> CountBytes(const std::vector<std::uint8_t>& answer);
// Those four bytes as the unsigned little-endian count.
DeviceCount TakeCount(const std::vector<std::uint8_t>& answer);
