#include "device/radex.h"

#include "common/addlog.h"
#include "common/errors.h"
#include "device/radexframes.h"
#include "platform/serial/serialport.h"

#include <QDateTime>
#include <chrono>
#include <stdexcept>
#include <thread>

namespace {

using std::chrono::milliseconds;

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

// The device answers within some 35 ms, so its answer is there at the fixed pause. A line
// that has started sending by then but holds no answer yet is read on until this long after
// the write (an answer that arrives slowly, or late behind another one), or until a driver
// buffer's worth came without it.
constexpr milliseconds kCountAnswerPause(250);
constexpr milliseconds kCountAnswerDeadline(750);
constexpr milliseconds kReadAgainPause(10);
constexpr std::size_t kReadSize = 64;
constexpr std::size_t kMostReceived = 1024;

// The count as decimal text, through the little-endian value's eight hexadecimal digits.
QString countText(DeviceCount count) {
    const QString hex = QStringLiteral("%1").arg(count, 8, 16, QLatin1Char('0')).toUpper();
    return QString::number(countFromHex(hex));
}

void logMismatch() {
    addLog(QStringLiteral("[ERROR] COM port data mismatch!"));
}

} // namespace

struct Radex::CountAnswer {
    bool anything = false; // some byte arrived
    std::optional<CountAnswerValues> values;
};

Radex::Radex(QObject* parent) : QObject(parent) {}

Radex::~Radex() {
    serialPort_.close();
}

void Radex::setPortName(const QString& name) {
    serialPort_.setPortName(name.toStdString());
}

QString Radex::portName() const {
    return QString::fromStdString(serialPort_.portName());
}

// One request: write, wait for the device, take what arrived, step the numbers.
std::vector<std::uint8_t> Radex::exchange(RequestKind kind, milliseconds pause) {
    const RequestFrame frame = buildFrame(kind, numbers_);
    serialPort_.write(frame.data(), frame.size());
    pauseFor(pause);
    std::vector<std::uint8_t> answer = serialPort_.read(64);
    numbers_.step();
    return answer;
}

// The reading exchange's CountRequest: write, wait, then look for its answer in what arrived.
Radex::CountAnswer Radex::countExchange() {
    platform::SerialPort& port = serialPort_;
    const RequestFrame frame = buildFrame(RequestKind::CountRequest, numbers_);
    const auto sequence = static_cast<std::uint16_t>(frame[6] | frame[7] << 8);
    port.write(frame.data(), frame.size());
    const auto deadline = std::chrono::steady_clock::now() + kCountAnswerDeadline;
    pauseFor(kCountAnswerPause);
    std::vector<std::uint8_t> received;
    CountAnswer answer;
    for (;;) {
        const std::vector<std::uint8_t> more = port.read(kReadSize);
        received.insert(received.end(), more.begin(), more.end());
        answer.values = findCountAnswer(received, sequence);
        if (answer.values || received.empty() || received.size() >= kMostReceived ||
            std::chrono::steady_clock::now() >= deadline)
            break;
        if (more.size() < kReadSize)
            pauseFor(kReadAgainPause);
    }
    numbers_.step();
    answer.anything = !received.empty();
    return answer;
}

std::optional<Count> Radex::storeCount(const QString& count) {
    try {
        bool ok = false;
        const int value = count.toInt(&ok);
        if (!ok)
            throw ProgramError(QStringLiteral("'%1' is not a valid integer value").arg(count));
        lastCount_ = value;
        return value;
    } catch (...) {
        logMismatch();
    }
    return std::nullopt;
}

void setCyclePause(CyclePause pause) {
    pauseSeam() = std::move(pause);
}

std::int64_t countFromHex(const QString& digits) {
    const auto invalid = [&] {
        return ProgramError(QStringLiteral("'%1' is not a valid integer value").arg(digits));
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

void Radex::wake() {
    numbers_.reset();
    platform::SerialPort& port = serialPort_;
    port.open();
    for (RequestKind kind : {RequestKind::StartRequest, RequestKind::StartRequest,
                             RequestKind::WakeRequest, RequestKind::CountRequest})
        exchange(kind, milliseconds(100));
    port.close();
}

ReadingOutcome Radex::read() {
    addLog(QStringLiteral("[INFO] Reading info from Radex ONE ..."));
    try {
        wake();
        pauseFor(milliseconds(200));
    } catch (const platform::PortInUse& busy) {
        addLog(QStringLiteral("[ERROR] COM port ") + QString::fromLocal8Bit(busy.what()));
        addLog(QStringLiteral("[ERROR] COM port not available at init!"));
        return {};
    } catch (...) {
        addLog(QStringLiteral("[ERROR] COM port not available at init!"));
        ReadingOutcome missing;
        missing.deviceMissing = true;
        return missing;
    }

    ReadingOutcome outcome;
    try {
        platform::SerialPort& port = serialPort_;
        port.open();
        exchange(RequestKind::StartRequest, milliseconds(250));
        const CountAnswer answer = countExchange();
        if (!answer.anything)
            throw std::runtime_error("no answer"); // the device is not there
        if (!answer.values) {
            // Bytes, but not the device's answer: no count, and what the line sent goes.
            port.close();
            logMismatch();
            return {};
        }
        outcome.text = countText(answer.values->count);
        emit countDecoded(outcome.text);
        port.close();
        addLog(QStringLiteral("[INFO] Info collected. CPM:") + outcome.text);
        outcome.reading = storeCount(outcome.text);
        if (outcome.reading)
            outcome.made = Reading{QDateTime::currentDateTimeUtc(), *outcome.reading,
                                   answer.values->doseRate, answer.values->dose};
    } catch (...) {
        addLog(QStringLiteral("[ERROR] COM port not available at getdata!"));
        outcome.deviceMissing = true;
    }
    return outcome;
}
