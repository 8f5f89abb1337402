#include "device/readingcycle.h"

#include "common/addlog.h"
#include "common/errors.h"
#include "common/globals.h"
#include "device/radexframes.h"
#include "platform/serial/serialport.h"

#include <QDateTime>
#include <chrono>
#include <stdexcept>
#include <thread>

namespace {

using std::chrono::milliseconds;

platform::SerialPort& portOf(RadexLink& link) {
    if (!link.serialPort)
        throw std::logic_error("no serial port component");
    return *link.serialPort;
}

CyclePause& pauseSeam() {
    static CyclePause pause;
    return pause;
}

// Pauses block the calling (user-interface) thread: the cycle is one uninterrupted event.
void pauseFor(milliseconds ms) {
    if (pauseSeam())
        pauseSeam()(ms);
    else
        std::this_thread::sleep_for(ms);
}

// One request: write, wait for the device, take what arrived, step the numbers.
std::vector<std::uint8_t> exchange(platform::SerialPort& port, RequestKind kind,
                                   milliseconds pause) {
    const RequestFrame frame = buildFrame(kind);
    port.write(frame.data(), frame.size());
    pauseFor(pause);
    std::vector<std::uint8_t> answer = port.read(64);
    stepNumbers();
    return answer;
}

// The count as decimal text, through the little-endian value's eight hexadecimal digits.
QString decodeCount(const std::vector<std::uint8_t>& answer) {
    const auto bytes = countBytes(answer);
    QString hex;
    for (int i = 3; i >= 0; --i)
        hex += QStringLiteral("%1").arg(bytes[i], 2, 16, QLatin1Char('0')).toUpper();
    return QString::number(hexToInt(hex));
}

QString trayHint(RadexLink& link, const QString& count) {
    const QString port = link.selectedPortName ? link.selectedPortName() : QString();
    return QStringLiteral("Halvex (Radex ONE @ ") + port + QStringLiteral(")") +
           QStringLiteral("\r\n") + QStringLiteral("CPM:") + count + QStringLiteral("\r\n") +
           QStringLiteral("Last update: ") + logTimestamp(QDateTime::currentDateTime());
}

void storeCount(const QString& count) {
    try {
        bool ok = false;
        const int value = count.toInt(&ok);
        if (!ok)
            throw ProgramError(QStringLiteral("'%1' is not a valid integer value").arg(count));
        lastCount = value;
    } catch (...) {
        addLog(QStringLiteral("[ERROR] COM port data mismatch!"));
    }
}

} // namespace

void setCyclePause(CyclePause pause) {
    pauseSeam() = std::move(pause);
}

std::int64_t hexToInt(const QString& text) {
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

void wakeDevice(RadexLink& link) {
    resetNumbers();
    platform::SerialPort& port = portOf(link);
    port.open();
    for (RequestKind kind : {RequestKind::StartRequest, RequestKind::StartRequest,
                             RequestKind::WakeRequest, RequestKind::CountRequest})
        exchange(port, kind, milliseconds(100));
    port.close();
}

QString runReadingCycle(RadexLink& link) {
    addLog(QStringLiteral("[INFO] Reading info from Radex ONE ..."));
    try {
        wakeDevice(link);
        pauseFor(milliseconds(200));
    } catch (...) {
        addLog(QStringLiteral("[ERROR] COM port not available at init!"));
        return {};
    }

    QString result;
    try {
        platform::SerialPort& port = portOf(link);
        port.open();
        exchange(port, RequestKind::StartRequest, milliseconds(250));
        const std::vector<std::uint8_t> answer =
            exchange(port, RequestKind::CountRequest, milliseconds(250));
        result = decodeCount(answer); // fewer than four bytes: no count, like an empty answer
        if (link.setTrayHint)
            link.setTrayHint(trayHint(link, result));
        port.close();
        addLog(QStringLiteral("[INFO] Info collected. CPM:") + result);
        storeCount(result);
    } catch (...) {
        addLog(QStringLiteral("[ERROR] COM port not available at getdata!"));
    }
    return result;
}
