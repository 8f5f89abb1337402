#pragma once
// Request frames of the Radex ONE and the count field of its answer.
#include "common/types.h"
#include <array>
#include <cstdint>
#include <vector>

enum class RequestKind { StartRequest, WakeRequest, CountRequest };

using RequestFrame = std::array<std::uint8_t, 18>;

// The 18 bytes of a request of the given kind, headed with the current requestSequence and
// requestCheck.
RequestFrame buildFrame(RequestKind kind);
// After the read that follows a request: requestSequence up by one, requestCheck down by one.
void stepNumbers();
// requestSequence 1 and requestCheck 93, first step of every wake-up exchange.
void resetNumbers();

// The four bytes that carry the count, as received: the first four of the answer's last six
// (of the whole answer when it is shorter). Throws std::length_error below four bytes.
std::array<std::uint8_t, 4> countBytes(const std::vector<std::uint8_t>& answer);
// Those four bytes as the unsigned little-endian count.
DeviceCount takeCount(const std::vector<std::uint8_t>& answer);
