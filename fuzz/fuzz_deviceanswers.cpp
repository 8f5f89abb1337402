// Arbitrary bytes from the line as answers to the requests between reading cycles: whatever is
// found is plausible (a serial number of 1 to 32 printable characters, settings in range), and a
// real answer placed behind the bytes is always found, or an earlier one. Arbitrary text as
// --set-alarm's value either fails or gives settings in range that, written out again, parse
// back to the same.
#include "app/commandline.h"
#include "device/radexframes.h"
#include <QString>
#include <cstdint>
#include <cstdlib>
#include <vector>

namespace {

using Bytes = std::vector<std::uint8_t>;

void put(Bytes& b, unsigned word) {
    b.push_back(std::uint8_t(word));
    b.push_back(std::uint8_t(word >> 8));
}

unsigned check(const Bytes& b, std::size_t from, std::size_t to) {
    unsigned sum = 0;
    for (std::size_t i = from; i + 1 < to; i += 2)
        sum += unsigned(b[i]) | unsigned(b[i + 1]) << 8;
    while (sum > 0xFFFF)
        sum = (sum & 0xFFFF) + (sum >> 16);
    return 0xFFFF - sum;
}

// The answer layout written out again: header, command, 00 00, data length, 00 00, data.
Bytes answerFor(unsigned sequence, unsigned command, const Bytes& data, bool bare = false) {
    Bytes payload;
    put(payload, command);
    put(payload, 0);
    if (!bare) {
        put(payload, unsigned(data.size()));
        put(payload, 0);
        payload.insert(payload.end(), data.begin(), data.end());
        if (data.size() % 2)
            payload.push_back(0);
    }
    Bytes a;
    put(a, 0xFF7A);
    put(a, 0x8020);
    put(a, unsigned(payload.size() + 2));
    put(a, sequence);
    put(a, 0);
    put(a, check(a, 0, 10));
    a.insert(a.end(), payload.begin(), payload.end());
    put(a, check(payload, 0, payload.size()));
    return a;
}

Bytes behind(const Bytes& received, const Bytes& answer) {
    Bytes all = received;
    all.insert(all.end(), answer.begin(), answer.end());
    return all;
}

void plausible(const std::optional<DeviceIdentity>& id) {
    if (!id)
        return;
    if (id->serial.empty() || id->serial.size() > kMostSerialLength)
        std::abort();
    for (char c : id->serial)
        if (c < 0x20 || c > 0x7E)
            std::abort();
}

void plausible(const std::optional<DeviceSettings>& s) {
    if (s && !s->valid())
        std::abort();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 2)
        return 0;
    const auto sequence = std::uint16_t(data[0] | data[1] << 8);
    const Bytes received(data + 2, data + size);

    const auto identity = findIdentityAnswer(received, sequence);
    const auto settings = findSettingsAnswer(received, sequence);
    const bool ack = findAcknowledgement(received, sequence, DeviceCommand::ResetDose);
    plausible(identity);
    plausible(settings);

    Bytes idData(12, 0);
    idData.push_back(1);
    idData.push_back(8);
    for (char c : std::string("180620-0840-008344"))
        idData.push_back(std::uint8_t(c));
    const auto idBehind =
        findIdentityAnswer(behind(received, answerFor(sequence, 0x0001, idData)), sequence);
    plausible(idBehind);
    if (!idBehind || (identity && !(*idBehind == *identity)))
        std::abort();

    const Bytes settingsData = {0x02, 0x0A, 0, 0, 0};
    const auto setBehind =
        findSettingsAnswer(behind(received, answerFor(sequence, 0x0801, settingsData)), sequence);
    plausible(setBehind);
    if (!setBehind || (settings && !(*setBehind == *settings)))
        std::abort();
    if (!findAcknowledgement(behind(received, answerFor(sequence, 0x0803, {}, true)), sequence,
                             DeviceCommand::ResetDose) ||
        (ack && !findAcknowledgement(received, sequence, DeviceCommand::ResetDose)))
        std::abort();

    const QString text = QString::fromUtf8(reinterpret_cast<const char*>(data), qsizetype(size));
    if (const auto alarm = parseAlarmSetting(text)) {
        if (!alarm->valid())
            std::abort();
        QString again = QStringLiteral("%1.%2")
                            .arg(alarm->threshold / 100)
                            .arg(alarm->threshold % 100, 2, 10, QLatin1Char('0'));
        if (alarm->vibration)
            again += QStringLiteral(",vibration");
        if (alarm->sound)
            again += QStringLiteral(",sound");
        if (!alarm->vibration && !alarm->sound)
            again += QStringLiteral(",off");
        const auto back = parseAlarmSetting(again);
        if (!back || !(*back == *alarm))
            std::abort();
    }
    return 0;
}
