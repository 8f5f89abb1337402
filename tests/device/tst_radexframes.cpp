// Request frames, finding the count's answer, reading its hexadecimal digits and the port-name
// order.
#include "common/errors.h"
#include "device/radex.h"
#include "device/radexframes.h"
#include "platform/serial/serialport.h"
#include "platform/serial/standinport.h"

#include <QFileInfo>
#include <QTest>

Q_DECLARE_METATYPE(RequestKind)

namespace {
QByteArray asHex(const RequestFrame& f) {
    return QByteArray(reinterpret_cast<const char*>(f.data()), qsizetype(f.size()))
        .toHex(' ')
        .toUpper();
}
std::vector<std::uint8_t> bytes(const char* hex) {
    const QByteArray raw = QByteArray::fromHex(hex);
    return std::vector<std::uint8_t>(raw.begin(), raw.end());
}
} // namespace

class TestRadexFrames : public QObject {
    Q_OBJECT
private slots:

    void frameFromRunningNumbers_data() {
        QTest::addColumn<int>("steps");
        QTest::addColumn<RequestKind>("kind");
        QTest::addColumn<QByteArray>("frame");
        QTest::newRow("start, seq 1")
            << 0 << RequestKind::StartRequest
            << QByteArray("7B FF 20 00 06 00 01 00 00 00 5D 00 01 00 0C 00 F2 FF");
        QTest::newRow("wake, seq 3")
            << 2 << RequestKind::WakeRequest
            << QByteArray("7B FF 20 00 06 00 03 00 00 00 5B 00 01 08 0C 00 F2 F7");
        QTest::newRow("count, seq 4")
            << 3 << RequestKind::CountRequest
            << QByteArray("7B FF 20 00 06 00 04 00 00 00 5A 00 00 08 0C 00 F3 F7");
        QTest::newRow("count, seq 6")
            << 5 << RequestKind::CountRequest
            << QByteArray("7B FF 20 00 06 00 06 00 00 00 58 00 00 08 0C 00 F3 F7");
        // A frame carries only the low byte of each number.
        QTest::newRow("seq 257 wraps to its low byte")
            << 256 << RequestKind::StartRequest
            << QByteArray("7B FF 20 00 06 00 01 00 00 00 5D 00 01 00 0C 00 F2 FF");
    }
    void frameFromRunningNumbers() {
        QFETCH(int, steps);
        QFETCH(RequestKind, kind);
        QFETCH(QByteArray, frame);
        RequestNumbers numbers;
        for (int i = 0; i < steps; ++i)
            numbers.step();
        QCOMPARE(asHex(buildFrame(kind, numbers)), frame);
    }

    void numbersStepAndReset() {
        RequestNumbers numbers{42, -3};
        numbers.reset();
        QCOMPARE(numbers.sequence, 1);
        QCOMPARE(numbers.check, 93);
        for (int i = 0; i < 6; ++i)
            numbers.step();
        QCOMPARE(numbers.sequence, 7);
        QCOMPARE(numbers.check, 87);
    }

    // Header and payload check words obey the check rule for every frame a cycle sends.
    void checkWordsHold() {
        RequestNumbers numbers;
        for (RequestKind kind :
             {RequestKind::StartRequest, RequestKind::StartRequest, RequestKind::WakeRequest,
              RequestKind::CountRequest, RequestKind::StartRequest, RequestKind::CountRequest}) {
            const RequestFrame f = buildFrame(kind, numbers);
            auto word = [&](int at) { return unsigned(f[at] | f[at + 1] << 8); };
            QCOMPARE((word(0) + word(2) + word(4) + word(6) + word(8) + word(10)) & 0xFFFF,
                     0xFFFFu);
            QCOMPARE((word(12) + word(14) + word(16)) & 0xFFFF, 0xFFFFu);
            numbers.step();
        }
    }

    // The count comes only from the count request's answer with the asked-for sequence
    // number, its length and both checks right; wherever it lies in what arrived.
    void findCount_data() {
        const QByteArray c42 = "7A FF 20 80 16 00 06 00 00 00 48 80 00 08 00 00 0C 00 00 00 "
                               "00 00 00 00 00 00 00 00 2A 00 00 00 C9 F7";
        QTest::addColumn<QByteArray>("received");
        QTest::addColumn<int>("sequence");
        QTest::addColumn<bool>("found");
        QTest::addColumn<quint32>("count");
        QTest::newRow("count 42") << c42 << 6 << true << 42u;
        // As a Radex ONE sent it (public protocol notes): the header check folds its carry.
        QTest::newRow("as captured from a device")
            << QByteArray("7A FF 20 80 16 00 18 00 00 00 36 80 00 08 00 00 0C 00 00 00 "
                          "12 00 00 00 12 00 00 00 15 00 00 00 BA F7")
            << 0x18 << true << 21u;
        QTest::newRow("the payload check's carry folded")
            << QByteArray("7A FF 20 80 16 00 06 00 00 00 48 80 00 08 00 00 0C 00 00 00 "
                          "FF FF 00 00 FF FF 00 00 FF FF 00 00 F3 F7")
            << 6 << true << 65535u;
        QTest::newRow("every value at the top of the device's range")
            << QByteArray("7A FF 20 80 16 00 06 00 00 00 48 80 00 08 00 00 0C 00 00 00 "
                          "3C 86 01 00 60 43 99 3B 40 42 0F 00 6D B0")
            << 6 << true << 1000000u;
        QTest::newRow("after junk that starts like an answer")
            << "55 7A FF 20 80 16 00 06 " + c42 << 6 << true << 42u;
        QTest::newRow("after the start request's late answer")
            << "7A FF 20 80 0A 00 05 00 00 00 55 80 01 00 00 00 0C 00 00 00 F2 FF " + c42 << 6
            << true << 42u;
        QTest::newRow("before more bytes") << c42 + " 2B 00 00 00 C9 F7 00" << 6 << true << 42u;

        QTest::newRow("answer to another request's sequence")
            << QByteArray("7A FF 20 80 16 00 04 00 00 00 4A 80 00 08 00 00 0C 00 00 00 "
                          "00 00 00 00 00 00 00 00 2A 00 00 00 C9 F7")
            << 6 << false << 0u;
        QTest::newRow("request's lead word")
            << QByteArray("7B FF 20 80 16 00 06 00 00 00 47 80 00 08 00 00 0C 00 00 00 "
                          "00 00 00 00 00 00 00 00 2A 00 00 00 C9 F7")
            << 6 << false << 0u;
        QTest::newRow("request's 20 00 in place of 20 80")
            << QByteArray("7A FF 20 00 16 00 06 00 00 00 49 00 00 08 00 00 0C 00 00 00 "
                          "00 00 00 00 00 00 00 00 2A 00 00 00 C9 F7")
            << 6 << false << 0u;
        QTest::newRow("wrong length")
            << QByteArray("7A FF 20 80 14 00 06 00 00 00 4A 80 00 08 00 00 0C 00 00 00 "
                          "00 00 00 00 00 00 00 00 2A 00 00 00 C9 F7")
            << 6 << false << 0u;
        QTest::newRow("header check off by one")
            << QByteArray("7A FF 20 80 16 00 06 00 00 00 49 80 00 08 00 00 0C 00 00 00 "
                          "00 00 00 00 00 00 00 00 2A 00 00 00 C9 F7")
            << 6 << false << 0u;
        QTest::newRow("count changed, payload check not")
            << QByteArray("7A FF 20 80 16 00 06 00 00 00 48 80 00 08 00 00 0C 00 00 00 "
                          "00 00 00 00 00 00 00 00 2B 00 00 00 C9 F7")
            << 6 << false << 0u;
        QTest::newRow("answer of another kind")
            << QByteArray("7A FF 20 80 16 00 06 00 00 00 48 80 01 08 00 00 0C 00 00 00 "
                          "00 00 00 00 00 00 00 00 2A 00 00 00 C8 F7")
            << 6 << false << 0u;
        // Both checks right, yet no answer a Radex ONE sends: a fixed word changed (0000 and
        // FFFF are one number to a one's-complement sum), or a value beyond its range.
        QTest::newRow("fixed word 0000 sent as FFFF")
            << QByteArray("7A FF 20 80 16 00 06 00 00 00 48 80 00 08 FF FF 0C 00 00 00 "
                          "00 00 00 00 00 00 00 00 2A 00 00 00 C9 F7")
            << 6 << false << 0u;
        QTest::newRow("fixed word 000C changed")
            << QByteArray("7A FF 20 80 16 00 06 00 00 00 48 80 00 08 00 00 0D 00 00 00 "
                          "00 00 00 00 00 00 00 00 2A 00 00 00 C8 F7")
            << 6 << false << 0u;
        QTest::newRow("last fixed word changed")
            << QByteArray("7A FF 20 80 16 00 06 00 00 00 48 80 00 08 00 00 0C 00 00 01 "
                          "00 00 00 00 00 00 00 00 2A 00 00 00 C9 F6")
            << 6 << false << 0u;
        QTest::newRow("dose rate word 0000 sent as FFFF")
            << QByteArray("7A FF 20 80 16 00 06 00 00 00 48 80 00 08 00 00 0C 00 00 00 "
                          "0F 00 FF FF 00 00 00 00 2A 00 00 00 BA F7")
            << 6 << false << 0u;
        QTest::newRow("dose rate just beyond the range")
            << QByteArray("7A FF 20 80 16 00 06 00 00 00 48 80 00 08 00 00 0C 00 00 00 "
                          "3D 86 01 00 00 00 00 00 2A 00 00 00 8B 71")
            << 6 << false << 0u;
        QTest::newRow("dose just beyond the range")
            << QByteArray("7A FF 20 80 16 00 06 00 00 00 48 80 00 08 00 00 0C 00 00 00 "
                          "00 00 00 00 61 43 99 3B 2A 00 00 00 CF 78")
            << 6 << false << 0u;
        QTest::newRow("count just beyond the range")
            << QByteArray("7A FF 20 80 16 00 06 00 00 00 48 80 00 08 00 00 0C 00 00 00 "
                          "00 00 00 00 00 00 00 00 41 42 0F 00 A3 B5")
            << 6 << false << 0u;
        QTest::newRow("largest count")
            << QByteArray("7A FF 20 80 16 00 06 00 00 00 48 80 00 08 00 00 0C 00 00 00 "
                          "FF FF FF FF 03 00 00 00 FF FF FF FF F0 F7")
            << 6 << false << 0u;
        QTest::newRow("last byte missing") << c42.left(c42.size() - 3) << 6 << false << 0u;
        QTest::newRow("the request echoed")
            << QByteArray("7B FF 20 00 06 00 06 00 00 00 58 00 00 08 0C 00 F3 F7") << 6 << false
            << 0u;
        QTest::newRow("nothing") << QByteArray() << 6 << false << 0u;
    }
    void findCount() {
        QFETCH(QByteArray, received);
        QFETCH(int, sequence);
        QFETCH(bool, found);
        QFETCH(quint32, count);
        const auto got = ::findCount(bytes(received.constData()), std::uint16_t(sequence));
        QCOMPARE(got.has_value(), found);
        if (found)
            QCOMPARE(*got, count);
    }

    void countFromHex_data() {
        QTest::addColumn<QString>("text");
        QTest::addColumn<qint64>("value");
        QTest::newRow("eight upper-case digits") << "0000002A" << qint64(42);
        QTest::newRow("largest count") << "FFFFFFFF" << qint64(4294967295);
        QTest::newRow("lower case") << "abcdef" << qint64(0xABCDEF);
        QTest::newRow("zero") << "00000000" << qint64(0);
    }
    void countFromHex() {
        QFETCH(QString, text);
        QFETCH(qint64, value);
        QCOMPARE(::countFromHex(text), value);
    }

    void countFromHexRefuses_data() {
        QTest::addColumn<QString>("text");
        QTest::newRow("empty") << "";
        QTest::newRow("a lead before the digits") << "$1f";
        QTest::newRow("hexadecimal lead") << "0x1f";
        QTest::newRow("not hexadecimal") << "12G4";
        QTest::newRow("sign") << "-1";
        QTest::newRow("blank inside") << "12 34";
        QTest::newRow("too many digits") << "10000000000000000";
    }
    void countFromHexRefuses() {
        QFETCH(QString, text);
        QVERIFY_THROWS_EXCEPTION(ProgramError, ::countFromHex(text));
    }

    void portNamesSortAsTextIgnoringCase_data() {
        QTest::addColumn<QStringList>("given");
        QTest::addColumn<QStringList>("sorted");
        QTest::newRow("COM10 before COM2")
            << QStringList{"COM2", "COM10", "COM1"} << QStringList{"COM1", "COM10", "COM2"};
        QTest::newRow("case does not count") << QStringList{"ttyUSB0", "COM3", "com1", "ttyACM0"}
                                             << QStringList{"com1", "COM3", "ttyACM0", "ttyUSB0"};
        QTest::newRow("empty") << QStringList{} << QStringList{};
    }
    void portNamesSortAsTextIgnoringCase() {
        QFETCH(QStringList, given);
        QFETCH(QStringList, sorted);
        std::vector<std::string> names;
        for (const QString& n : given)
            names.push_back(n.toStdString());
        platform::sortPortNames(names);
        QStringList got;
        for (const auto& n : names)
            got << QString::fromStdString(n);
        QCOMPARE(got, sorted);
    }

    // Listed names are bare device names that open as /dev/<name>, or the full paths of
    // running stand-ins' links in their folder, in the list's order.
    void listedPortsAreDeviceNames() {
        const auto names = platform::listPortNames();
        auto copy = names;
        platform::sortPortNames(copy);
        QVERIFY(names == copy);
        const std::string standIns = platform::standInPortFolder() + "/";
        for (const auto& n : names) {
            if (n.find('/') == std::string::npos) {
                QVERIFY2(QFileInfo::exists(QString::fromStdString("/dev/" + n)), n.c_str());
            } else {
                QVERIFY2(n.rfind(standIns, 0) == 0, n.c_str());
                QVERIFY2(QFileInfo(QString::fromStdString(n)).isSymLink(), n.c_str());
            }
        }
    }
};

QTEST_GUILESS_MAIN(TestRadexFrames)
#include "tst_radexframes.moc"
