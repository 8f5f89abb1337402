// The requests between reading cycles and the answers they take, frame by frame: the frames
// against traces of a real Radex ONE from public notes, and tables of answers that must or
// must not check out.
#include "device/radexframes.h"
#include "tools/radexsim/radexsim.h"

#include <QByteArray>
#include <QTest>
#include <optional>
#include <string>

Q_DECLARE_METATYPE(std::optional<DeviceIdentity>)
Q_DECLARE_METATYPE(std::optional<DeviceSettings>)

namespace {

using Bytes = std::vector<std::uint8_t>;

Bytes bytes(const char* hex) {
    const QByteArray raw = QByteArray::fromHex(hex);
    return Bytes(raw.begin(), raw.end());
}

QByteArray asHex(const Bytes& b) {
    return QByteArray(reinterpret_cast<const char*>(b.data()), qsizetype(b.size()))
        .toHex(' ')
        .toUpper();
}

void put(Bytes& b, std::initializer_list<std::uint8_t> more) {
    b.insert(b.end(), more);
}

// An identity answer's payload: command, 00 00, data length, 00 00, twelve bytes, firmware,
// the text, padded to whole words.
Bytes identityPayload(const std::string& text, std::uint8_t major, std::uint8_t minor) {
    const std::size_t size = 14 + text.size();
    Bytes p{0x01, 0x00, 0x00, 0x00, std::uint8_t(size), 0x00, 0x00, 0x00};
    p.insert(p.end(), 12, 0x00);
    put(p, {major, minor});
    p.insert(p.end(), text.begin(), text.end());
    if (size % 2)
        p.push_back(0);
    return p;
}

Bytes answer(std::uint16_t sequence, const Bytes& payload) {
    return radexsim::Simulator::framed(sequence, payload);
}

Bytes withByte(Bytes b, std::size_t at, std::uint8_t value) {
    b.at(at) = value;
    return b;
}

} // namespace

class TestDeviceAnswers : public QObject {
    Q_OBJECT
private slots:

    // Byte for byte as a real device's traffic was recorded.
    void requestsAsTheDeviceTakesThem() {
        QCOMPARE(asHex(buildDeviceRequest(DeviceCommand::Identity, 0x0D9B)),
                 QByteArray("7B FF 20 00 06 00 9B 0D 00 00 C2 F2 01 00 0C 00 F2 FF"));
        QCOMPARE(asHex(buildDeviceRequest(DeviceCommand::ReadSettings, 0x05FD)),
                 QByteArray("7B FF 20 00 06 00 FD 05 00 00 60 FA 01 08 0C 00 F2 F7"));
        QCOMPARE(asHex(buildDeviceRequest(DeviceCommand::WriteSettings, 0x05FA,
                                          DeviceSettings{false, true, 10})),
                 QByteArray("7B FF 20 00 10 00 FA 05 00 00 59 FA 02 08 0E 00 05 00 00 00 "
                            "02 0A 00 00 00 00 E8 ED"));
        // Not in the notes: made like the other requests without data.
        QCOMPARE(asHex(buildDeviceRequest(DeviceCommand::ResetDose, 7)),
                 QByteArray("7B FF 20 00 06 00 07 00 00 00 57 00 03 08 0C 00 F0 F7"));
        // The settings the flags and threshold say.
        QCOMPARE(buildDeviceRequest(DeviceCommand::WriteSettings, 0x05FA,
                                    DeviceSettings{true, true, 1000})[20],
                 std::uint8_t(0x03));
    }

    void settingsAndAcknowledgementFromATrace() {
        const Bytes settings = bytes("7A FF 20 80 10 00 FD 05 00 00 57 7A 01 08 00 00 05 00 00 00 "
                                     "02 0A 00 00 00 00 F7 ED");
        QCOMPARE(findSettingsAnswer(settings, 0x05FD), (DeviceSettings{false, true, 10}));
        QVERIFY(!findSettingsAnswer(settings, 0x05FE)); // another request's
        const Bytes ack = bytes("7A FF 20 80 06 00 FA 05 00 00 64 7A 02 08 00 00 FD F7");
        QVERIFY(findAcknowledgement(ack, 0x05FA, DeviceCommand::WriteSettings));
        QVERIFY(!findAcknowledgement(ack, 0x05FA, DeviceCommand::ResetDose));
        QVERIFY(!findAcknowledgement(settings, 0x05FD, DeviceCommand::ReadSettings));
        QVERIFY(
            !findAcknowledgement(withByte(ack, 16, 0xFE), 0x05FA, DeviceCommand::WriteSettings));
    }

    void identity_data() {
        QTest::addColumn<Bytes>("received");
        QTest::addColumn<std::optional<DeviceIdentity>>("wanted");
        const Bytes good = answer(9, identityPayload("180620-0840-008344", 1, 8));
        const DeviceIdentity sample{"180620-0840-008344", 1, 8};
        QTest::newRow("good") << good << std::optional(sample);
        QTest::newRow("odd length, spelled its own way")
            << answer(9, identityPayload("RDX1 #7", 2, 10))
            << std::optional(DeviceIdentity{"RDX1 #7", 2, 10});
        Bytes around = bytes("7B FF 20 00 06 00 09 00"); // an echo's start, then noise
        around.insert(around.end(), good.begin(), good.end());
        put(around, {0x0D, 0x0A});
        QTest::newRow("among other bytes") << around << std::optional(sample);
        QTest::newRow("cut short")
            << Bytes(good.begin(), good.end() - 3) << std::optional<DeviceIdentity>();
        QTest::newRow("payload check wrong") << withByte(good, good.size() - 1, good.back() ^ 0x01)
                                             << std::optional<DeviceIdentity>();
        QTest::newRow("header check wrong")
            << withByte(good, 10, good[10] ^ 0x10) << std::optional<DeviceIdentity>();
        QTest::newRow("a text byte damaged, checks as sent")
            << withByte(good, 40, '9') << std::optional<DeviceIdentity>();
        QTest::newRow("another packet number")
            << answer(10, identityPayload("A-1", 1, 0)) << std::optional<DeviceIdentity>();
        QTest::newRow("the count's answer")
            << radexsim::Simulator::answerTo(bytes("7B FF 20 00 06 00 09 00 00 00 55 00 00 08 0C "
                                                   "00 F3 F7"),
                                             25)
            << std::optional<DeviceIdentity>();
        QTest::newRow("the bare acknowledgement")
            << answer(9, Bytes{0x01, 0x00, 0x00, 0x00}) << std::optional<DeviceIdentity>();
        QTest::newRow("no text") << answer(9, identityPayload("", 1, 8))
                                 << std::optional<DeviceIdentity>();
        QTest::newRow("text with a control byte")
            << answer(9, identityPayload("1806\x01-0840", 1, 8)) << std::optional<DeviceIdentity>();
        QTest::newRow("longer than a serial number")
            << answer(9, identityPayload(std::string(33, '7'), 1, 8))
            << std::optional<DeviceIdentity>();
        // The packed numbers of one published trace are no text: that device gives no identity.
        QTest::newRow("packed numbers")
            << bytes("7A FF 20 80 1E 00 9B 0D 00 00 AB 72 01 00 00 00 14 00 00 00 11 A4 00 00 "
                     "98 20 00 00 14 00 06 12 01 08 48 03 08 00 00 00 D6 1D")
            << std::optional<DeviceIdentity>();
        QTest::newRow("silence") << Bytes{} << std::optional<DeviceIdentity>();
    }

    void identity() {
        QFETCH(Bytes, received);
        QFETCH(std::optional<DeviceIdentity>, wanted);
        const std::uint16_t sequence =
            QByteArray(QTest::currentDataTag()) == "packed numbers" ? 0x0D9B : 9;
        const auto found = findIdentityAnswer(received, sequence);
        QCOMPARE(found.has_value(), wanted.has_value());
        if (wanted) {
            QCOMPARE(QByteArray::fromStdString(found->serial),
                     QByteArray::fromStdString(wanted->serial));
            QCOMPARE(found->firmwareMajor, wanted->firmwareMajor);
            QCOMPARE(found->firmwareMinor, wanted->firmwareMinor);
        }
    }

    void settings_data() {
        QTest::addColumn<Bytes>("data");
        QTest::addColumn<std::optional<DeviceSettings>>("wanted");
        QTest::newRow("both, least")
            << bytes("03 01 00 00 00") << std::optional(DeviceSettings{true, true, 1});
        QTest::newRow("vibration, most")
            << bytes("01 E8 03 00 00") << std::optional(DeviceSettings{true, false, 1000});
        QTest::newRow("none") << bytes("00 1E 00 00 00")
                              << std::optional(DeviceSettings{false, false, 30});
        QTest::newRow("threshold 0") << bytes("02 00 00 00 00") << std::optional<DeviceSettings>();
        QTest::newRow("beyond 10.00") << bytes("02 E9 03 00 00") << std::optional<DeviceSettings>();
        QTest::newRow("high word") << bytes("02 0A 00 01 00") << std::optional<DeviceSettings>();
        QTest::newRow("unknown flag") << bytes("06 0A 00 00 00") << std::optional<DeviceSettings>();
        QTest::newRow("one byte short") << bytes("02 0A 00 00") << std::optional<DeviceSettings>();
    }

    void settings() {
        QFETCH(Bytes, data);
        QFETCH(std::optional<DeviceSettings>, wanted);
        Bytes payload{0x01, 0x08, 0x00, 0x00, std::uint8_t(data.size()), 0x00, 0x00, 0x00};
        payload.insert(payload.end(), data.begin(), data.end());
        if (data.size() % 2)
            payload.push_back(0);
        QCOMPARE(findSettingsAnswer(answer(3, payload), 3), wanted);
    }
};

QTEST_GUILESS_MAIN(TestDeviceAnswers)
#include "tst_deviceanswers.moc"
