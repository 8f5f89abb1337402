#include "device/readingcycle.h"

#include "common/addlog.h"
#include "common/errors.h"
#include "common/globals.h"
#include "device/radexframes.h"
#include "platform/serialport.h"

#include <QDateTime>
#include <chrono>
#include <stdexcept>
#include <thread>

namespace {

using std::chrono::milliseconds;

platform::SerialPort& Port(RadexLink& link) {
    if (!link.ComPort1)
        throw std::logic_error("no serial port component");
    return *link.ComPort1;
}

CyclePause& PauseSeam() {
    static CyclePause pause;
    return pause;
}

// Pauses block the calling (user-interface) thread: the cycle is one uninterrupted event.
void Pause(milliseconds ms) {
    if (PauseSeam())
        PauseSeam()(ms);
    else
        std::this_thread::sleep_for(ms);
}

// One request: write, wait for the device, take what arrived, step the numbers.
std::vector<std::uint8_t> Exchange(platform::SerialPort& port, RequestKind kind,
                                   milliseconds pause) {
    const RequestFrame frame = BuildFrame(kind);
    port.Write(frame.data(), frame.size());
    Pause(pause);
    std::vector<std::uint8_t> answer = port.Read(64);
    StepNumbers();
    return answer;
}

// The count as decimal text, through the little-endian value's eight hexadecimal digits.
QString DecodeCount(const std::vector<std::uint8_t>& answer) {
    const auto bytes = CountBytes(answer);
    QString hex;
    for (int i = 3; i >= 0; --i)
        hex += QStringLiteral("%1").arg(bytes[i], 2, 16, QLatin1Char('0')).toUpper();
    return QString::number(HexToInt(hex));
}

QString TrayHint(RadexLink& link, const QString& count) {
    const QString port = link.selectedPortName ? link.selectedPortName() : QString();
    return QStringLiteral("Halvex (Radex ONE @ ") + port + QStringLiteral(")") +
           QStringLiteral("\r\n") + QStringLiteral("CPM:") + count + QStringLiteral("\r\n") +
           QStringLiteral("Last update: ") + LogTimestamp(QDateTime::currentDateTime());
}

void StoreCount(const QString& count) {
    try {
        bool ok = false;
        const int value = count.toInt(&ok);
        if (!ok)
            throw ProgramError(QStringLiteral("'%1' is not a valid integer value").arg(count));
        CPM = value;
    } catch (...) {
        AddLog(QStringLiteral("[ERROR] COM port data mismatch!"));
    }
}

} // namespace

void SetCyclePause(CyclePause pause) {
    PauseSeam() = std::move(pause);
}

std::int64_t HexToInt(const QString& text) {
    QString t = text;
    if (!t.isEmpty() && !t.startsWith(QLatin1Char('$')))
        t.prepend(QLatin1Char('$'));
    const QString digits = t.mid(1);
    const auto invalid = [&] {
        return ProgramError(QStringLiteral("'%1' is not a valid integer value").arg(t));
    };
    if (digits.isEmpty() || digits.size() > 16)
        throw invalid();
    std::uint64_t value = 0;
    for (const QChar c : digits) {
        const int digit = QStringLiteral("0123456789abcdef").indexOf(c.toLower());
        if (digit < 0 || c.unicode() > 0x7F)
            throw invalid();
        value = value << 4 | static_cast<std::uint64_t>(digit);
    }
    // Sixteen digits wrap into the sign, as a 64-bit hexadecimal literal does.
    return static_cast<std::int64_t>(value);
}

void InitRadex(RadexLink& link) {
    ResetNumbers();
    platform::SerialPort& port = Port(link);
    port.Open();
    for (RequestKind kind : {RequestKind::StartRequest, RequestKind::StartRequest,
                             RequestKind::WakeRequest, RequestKind::CountRequest})
        Exchange(port, kind, milliseconds(100));
    port.Close();
}

QString GetRadexData(RadexLink& link) {
    AddLog(QStringLiteral("[INFO] Reading info from Radex ONE ..."));
    try {
        InitRadex(link);
        Pause(milliseconds(200));
    } catch (...) {
        AddLog(QStringLiteral("[ERROR] COM port not available at init!"));
        return {};
    }

    QString result;
    try {
        platform::SerialPort& port = Port(link);
        port.Open();
        Exchange(port, RequestKind::StartRequest, milliseconds(250));
        const std::vector<std::uint8_t> answer =
            Exchange(port, RequestKind::CountRequest, milliseconds(250));
        result = DecodeCount(answer); // fewer than four bytes: no count, like an empty answer
        if (link.setTrayHint)
            link.setTrayHint(TrayHint(link, result));
        port.Close();
        AddLog(QStringLiteral("[INFO] Info collected. CPM:") + result);
        StoreCount(result);
    } catch (...) {
        AddLog(QStringLiteral("[ERROR] COM port not available at getdata!"));
    }
    return result;
}
