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

namespace {

void putWord(std::vector<std::uint8_t>& out, std::uint16_t word) {
    out.push_back(static_cast<std::uint8_t>(word & 0xFF));
    out.push_back(static_cast<std::uint8_t>(word >> 8));
}

// Header (its check word over the five words before it) and payload (its check after it).
std::vector<std::uint8_t> framed(std::uint16_t lead, std::uint16_t kind, std::uint16_t sequence,
                                 const std::vector<std::uint8_t>& payload) {
    std::vector<std::uint8_t> frame;
    putWord(frame, lead);
    putWord(frame, kind);
    putWord(frame, static_cast<std::uint16_t>(payload.size() + 2));
    putWord(frame, sequence);
    putWord(frame, 0x0000);
    putWord(frame, answerCheckWord(frame));
    frame.insert(frame.end(), payload.begin(), payload.end());
    putWord(frame, answerCheckWord(payload));
    return frame;
}

// The settings' five data bytes and the pad that makes them whole words.
void putSettings(std::vector<std::uint8_t>& out, const DeviceSettings& settings) {
    out.push_back(static_cast<std::uint8_t>((settings.vibration ? kVibrationAlarm : 0) |
                                            (settings.sound ? kSoundAlarm : 0)));
    putWord(out, static_cast<std::uint16_t>(settings.threshold & 0xFFFF));
    putWord(out, static_cast<std::uint16_t>(settings.threshold >> 16));
    out.push_back(0x00);
}

// The longest answer any of these requests gets; a length word beyond it is damage.
constexpr std::size_t kMostAnswerLength = 8 + 14 + kMostSerialLength + 2;

struct AnswerData {
    bool bare = false; // the command word and 00 00 alone
    std::span<const std::uint8_t> data;
};

// The data of an answer to command starting at frame's first byte, when every word and both
// checks hold.
std::optional<AnswerData> answerData(std::span<const std::uint8_t> frame, std::uint16_t sequence,
                                     DeviceCommand command) {
    if (frame.size() < 12 || wordAt(frame, 0) != 0xFF7A || wordAt(frame, 2) != 0x8020 ||
        wordAt(frame, 6) != sequence || wordAt(frame, 8) != 0x0000 ||
        wordAt(frame, 10) != answerCheckWord(frame.first(10)))
        return std::nullopt;
    const std::size_t length = wordAt(frame, 4);
    if (length < 6 || length % 2 != 0 || length > kMostAnswerLength || 12 + length > frame.size())
        return std::nullopt;
    const auto payload = frame.subspan(12, length - 2);
    if (wordAt(frame, 12 + length - 2) != answerCheckWord(payload) ||
        wordAt(payload, 0) != static_cast<std::uint16_t>(command) || wordAt(payload, 2) != 0)
        return std::nullopt;
    if (payload.size() == 4)
        return AnswerData{true, {}};
    if (payload.size() < 8 || wordAt(payload, 6) != 0)
        return std::nullopt;
    const std::size_t size = wordAt(payload, 4);
    if (8 + size + size % 2 != payload.size() || (size % 2 != 0 && payload.back() != 0))
        return std::nullopt;
    return AnswerData{false, payload.subspan(8, size)};
}

template <typename Decode>
auto findAnswer(std::span<const std::uint8_t> received, std::uint16_t sequence,
                DeviceCommand command, Decode decode) -> decltype(decode(AnswerData{})) {
    for (std::size_t at = 0; at + 12 <= received.size(); ++at) {
        const auto answer = answerData(received.subspan(at), sequence, command);
        if (!answer)
            continue;
        if (auto value = decode(*answer))
            return value;
    }
    return std::nullopt;
}

constexpr std::size_t kIdentityFirmwareAt = 12; // in the data: frame bytes 32 and 33

} // namespace

std::vector<std::uint8_t> buildDeviceRequest(DeviceCommand command, std::uint16_t sequence,
                                             const DeviceSettings& settings) {
    std::vector<std::uint8_t> payload;
    putWord(payload, static_cast<std::uint16_t>(command));
    if (command == DeviceCommand::WriteSettings) {
        putWord(payload, 0x000E);
        putWord(payload, 0x0005);
        putWord(payload, 0x0000);
        putSettings(payload, settings);
    } else {
        putWord(payload, 0x000C);
    }
    return framed(0xFF7B, 0x0020, sequence, payload);
}

std::optional<DeviceIdentity> findIdentityAnswer(std::span<const std::uint8_t> received,
                                                 std::uint16_t sequence) {
    return findAnswer(received, sequence, DeviceCommand::Identity,
                      [](const AnswerData& answer) -> std::optional<DeviceIdentity> {
                          const auto data = answer.data;
                          if (answer.bare || data.size() <= kIdentityFirmwareAt + 2)
                              return std::nullopt;
                          auto text = data.subspan(kIdentityFirmwareAt + 2);
                          while (!text.empty() && text.back() == 0)
                              text = text.first(text.size() - 1);
                          if (text.empty() || text.size() > kMostSerialLength)
                              return std::nullopt;
                          for (const std::uint8_t c : text)
                              if (c < 0x20 || c > 0x7E)
                                  return std::nullopt;
                          return DeviceIdentity{std::string(text.begin(), text.end()),
                                                data[kIdentityFirmwareAt],
                                                data[kIdentityFirmwareAt + 1]};
                      });
}

std::optional<DeviceSettings> findSettingsAnswer(std::span<const std::uint8_t> received,
                                                 std::uint16_t sequence) {
    return findAnswer(received, sequence, DeviceCommand::ReadSettings,
                      [](const AnswerData& answer) -> std::optional<DeviceSettings> {
                          const auto data = answer.data;
                          if (answer.bare || data.size() != 5 ||
                              (data[0] & ~(kVibrationAlarm | kSoundAlarm)) != 0)
                              return std::nullopt;
                          DeviceSettings settings{(data[0] & kVibrationAlarm) != 0,
                                                  (data[0] & kSoundAlarm) != 0, longAt(data, 1)};
                          if (!settings.valid())
                              return std::nullopt;
                          return settings;
                      });
}

bool findAcknowledgement(std::span<const std::uint8_t> received, std::uint16_t sequence,
                         DeviceCommand command) {
    return findAnswer(received, sequence, command,
                      [](const AnswerData& answer) -> std::optional<bool> {
                          if (!answer.bare)
                              return std::nullopt;
                          return true;
                      })
        .has_value();
}
