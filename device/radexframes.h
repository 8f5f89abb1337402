#pragma once
// Request frames of the Radex ONE and the count field of its answer.
#include "common/types.h"
#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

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

// The most a Radex ONE reports. Its published specifications give the dose rate's measuring range
// as 0.05 to 999 µSv/h and the accumulated dose's as up to 9,999 mSv. No count range is
// published: 999 µSv/h is about 175,000 CPM at the device's own ratio of the two, and a counter
// tube of its kind stops counting at a few hundred thousand a minute (its dead time). An answer
// beyond these passed its check words by chance: two-bit errors cancel in a one's-complement sum.
inline constexpr std::uint32_t kMostDoseRate = 99'900;  // 0.01 µSv/h
inline constexpr std::uint32_t kMostDose = 999'900'000; // 0.01 µSv
inline constexpr std::uint32_t kMostCpm = 1'000'000;

// One's-complement sum of little-endian words (the carry folded back in), subtracted from 0xFFFF.
std::uint16_t answerCheckWord(std::span<const std::uint8_t> words);

// What the count request's answer carries, as the device sends it (unsigned, little-endian).
struct CountAnswerValues {
    DeviceCount count = 0;
    std::uint32_t doseRate = 0; // 0.01 µSv/h
    std::uint32_t dose = 0;     // accumulated, 0.01 µSv
};

// The values of the first answer to the count request numbered sequence found anywhere in
// received; nothing when no run of bytes there is such an answer with both checks right, its
// fixed words as the device sends them and its values within the device's range.
// Answers to other requests, echoes, text and noise around it are passed over.
std::optional<CountAnswerValues> findCountAnswer(std::span<const std::uint8_t> received,
                                                 std::uint16_t sequence);
// findCountAnswer's count alone.
std::optional<DeviceCount> findCount(std::span<const std::uint8_t> received,
                                     std::uint16_t sequence);

// The requests asked between reading cycles. Each is its own frame: the same 7B FF 20 00 header
// (length and packet number little-endian, its check word computed, not the cycle's running
// one), then the command word and its data. Every answer comes back as 7A FF 20 80 with the
// request's packet number, header check, the command word, 00 00, a data length word, 00 00,
// the data (padded to whole words) and the payload check. Layouts, as the simulator and the
// tests pin them:
// - 0x0001 identity: data = 12 bytes of the device's own (not read), firmware major and minor
//   (frame bytes 32 and 33), then the serial number as printable ASCII text, NUL-padded.
// - 0x0801 settings: data length 5: flags (vibration 0x01, sound 0x02), threshold (32 bits).
// - 0x0802 write settings: the request carries 0x000E, 5, 0 and the same data; its answer and
//   0x0803's (reset the accumulated dose) are the command word and 00 00 alone.
enum class DeviceCommand : std::uint16_t {
    Identity = 0x0001,
    ReadSettings = 0x0801,
    WriteSettings = 0x0802,
    ResetDose = 0x0803,
};

struct DeviceIdentity {
    std::string serial; // exactly the text the device sent, padding removed
    int firmwareMajor = 0;
    int firmwareMinor = 0;
    bool operator==(const DeviceIdentity&) const = default;
};

inline constexpr std::uint8_t kVibrationAlarm = 0x01;
inline constexpr std::uint8_t kSoundAlarm = 0x02;
inline constexpr std::uint32_t kLeastThreshold = 1;   // 0.01 µSv/h
inline constexpr std::uint32_t kMostThreshold = 1000; // 10.00 µSv/h
inline constexpr std::size_t kMostSerialLength = 32;

struct DeviceSettings {
    bool vibration = false;
    bool sound = false;
    std::uint32_t threshold = 30; // 0.01 µSv/h, kLeastThreshold..kMostThreshold
    bool operator==(const DeviceSettings&) const = default;
    bool valid() const { return threshold >= kLeastThreshold && threshold <= kMostThreshold; }
};

// The request frame for command with the given packet number; settings only for WriteSettings.
std::vector<std::uint8_t> buildDeviceRequest(DeviceCommand command, std::uint16_t sequence,
                                             const DeviceSettings& settings = {});

// The first answer in received to the request numbered sequence, or nothing when no run of
// bytes there checks out (header, command word, length, both check words, plausible fields).
std::optional<DeviceIdentity> findIdentityAnswer(std::span<const std::uint8_t> received,
                                                 std::uint16_t sequence);
std::optional<DeviceSettings> findSettingsAnswer(std::span<const std::uint8_t> received,
                                                 std::uint16_t sequence);
// The bare acknowledgement that WriteSettings and ResetDose get.
bool findAcknowledgement(std::span<const std::uint8_t> received, std::uint16_t sequence,
                         DeviceCommand command);
