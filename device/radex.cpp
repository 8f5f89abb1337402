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
constexpr milliseconds kStartPause(250);
constexpr milliseconds kOpenPause(200); // after the wake-up, before the port opens again
// The device wants a settings write more than once (public notes say three times).
constexpr int kWriteRepeats = 3;

// The count as decimal text, through the little-endian value's eight hexadecimal digits.
QString countText(DeviceCount count) {
    const QString hex = QStringLiteral("%1").arg(count, 8, 16, QLatin1Char('0')).toUpper();
    return QString::number(hexToInt(hex));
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
    if (name.toStdString() != serialPort_.portName()) {
        identity_.reset();
        identityWanted_ = true;
    }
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

struct Radex::Received {
    std::vector<std::uint8_t> bytes;
    bool found = false;

    RequestStatus status() const {
        return found           ? RequestStatus::Done
               : bytes.empty() ? RequestStatus::NoAnswer
                               : RequestStatus::BadFrame;
    }
};

// Write, wait, then read until found says the answer is there in what arrived, the line goes
// quiet, or the deadline passes; the numbers step after it.
template <typename Found>
Radex::Received Radex::awaitAnswer(const std::vector<std::uint8_t>& frame, Found found) {
    platform::SerialPort& port = serialPort_;
    port.write(frame.data(), frame.size());
    const auto deadline = std::chrono::steady_clock::now() + kCountAnswerDeadline;
    pauseFor(kCountAnswerPause);
    Received received;
    for (;;) {
        const std::vector<std::uint8_t> more = port.read(kReadSize);
        received.bytes.insert(received.bytes.end(), more.begin(), more.end());
        received.found = found(received.bytes);
        if (received.found || received.bytes.empty() || received.bytes.size() >= kMostReceived ||
            std::chrono::steady_clock::now() >= deadline)
            break;
        if (more.size() < kReadSize)
            pauseFor(kReadAgainPause);
    }
    numbers_.step();
    return received;
}

// The reading exchange's CountRequest.
Radex::CountAnswer Radex::countExchange() {
    const RequestFrame frame = buildFrame(RequestKind::CountRequest, numbers_);
    const std::uint16_t sequence = nextSequence();
    CountAnswer answer;
    const Received received =
        awaitAnswer({frame.begin(), frame.end()}, [&](std::span<const std::uint8_t> bytes) {
            answer.values = findCountAnswer(bytes, sequence);
            return answer.values.has_value();
        });
    answer.anything = !received.bytes.empty();
    return answer;
}

std::uint16_t Radex::nextSequence() const {
    return static_cast<std::uint16_t>(numbers_.sequence & 0xFF);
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
        pauseFor(kOpenPause);
    } catch (const platform::PortInUse& busy) {
        addLog(QStringLiteral("[ERROR] COM port ") + QString::fromLocal8Bit(busy.what()));
        addLog(QStringLiteral("[ERROR] COM port not available at init!"));
        return {};
    } catch (...) {
        addLog(QStringLiteral("[ERROR] COM port not available at init!"));
        identityWanted_ = true;
        ReadingOutcome missing;
        missing.deviceMissing = true;
        return missing;
    }

    ReadingOutcome outcome;
    try {
        platform::SerialPort& port = serialPort_;
        port.open();
        if (identityWanted_) {
            // The cycle's own 0x0001 request, read to its end once after each connect.
            identityWanted_ = false;
            const std::uint16_t sequence = nextSequence();
            std::vector<std::uint8_t> answer = exchange(RequestKind::StartRequest, kStartPause);
            for (std::vector<std::uint8_t> more = answer;
                 more.size() == kReadSize && answer.size() < kMostReceived;) {
                more = port.read(kReadSize);
                answer.insert(answer.end(), more.begin(), more.end());
            }
            if (const auto identity = findIdentityAnswer(answer, sequence))
                noteIdentity(*identity);
        } else {
            exchange(RequestKind::StartRequest, kStartPause);
        }
        const CountAnswer answer = countExchange();
        if (!answer.anything)
            throw std::runtime_error("no answer"); // the device is not there
        if (!answer.values) {
            // Bytes, but not the device's answer: no count, and what the line sent goes.
            port.close();
            logMismatch();
        } else {
            outcome.text = countText(answer.values->count);
            emit countDecoded(outcome.text);
            port.close();
            addLog(QStringLiteral("[INFO] Info collected. CPM:") + outcome.text);
            outcome.reading = storeCount(outcome.text);
            if (outcome.reading)
                outcome.made = Reading{QDateTime::currentDateTimeUtc(), *outcome.reading,
                                       answer.values->doseRate, answer.values->dose};
        }
    } catch (...) {
        addLog(QStringLiteral("[ERROR] COM port not available at getdata!"));
        outcome.deviceMissing = true;
    }
    if (outcome.deviceMissing)
        identityWanted_ = true; // asked again when it is back: it may be another one
    return outcome;
}

void Radex::noteIdentity(const DeviceIdentity& identity) {
    identity_ = identity;
    addLog(QStringLiteral("[INFO] ") + identityText(identity));
    emit identified(identity);
}

// The wake-up, the port opened, exchange's frames, the port closed. Errors become statuses.
template <typename Exchange> auto Radex::request(Exchange exchange) -> decltype(exchange()) {
    using Result = decltype(exchange());
    Result result;
    platform::SerialPort& port = serialPort_;
    try {
        wake();
        pauseFor(kOpenPause);
        port.open();
    } catch (const platform::PortInUse& busy) {
        port.close();
        result.status = RequestStatus::PortInUse;
        result.detail = QString::fromLocal8Bit(busy.what());
        return result;
    } catch (const std::exception& error) {
        port.close();
        result.status = RequestStatus::PortMissing;
        result.detail = QString::fromLocal8Bit(error.what());
        return result;
    }
    try {
        result = exchange();
    } catch (const std::exception& error) {
        // The device went in the middle.
        result = Result{};
        result.status = RequestStatus::PortMissing;
        result.detail = QString::fromLocal8Bit(error.what());
        identityWanted_ = true;
    }
    port.close();
    return result;
}

DeviceAnswer<DeviceIdentity> Radex::requestIdentity() {
    auto result = request([this] {
        DeviceAnswer<DeviceIdentity> answer;
        const std::uint16_t sequence = nextSequence();
        answer.status = awaitAnswer(buildDeviceRequest(DeviceCommand::Identity, sequence),
                                    [&](std::span<const std::uint8_t> bytes) {
                                        answer.value = findIdentityAnswer(bytes, sequence);
                                        return answer.value.has_value();
                                    })
                            .status();
        return answer;
    });
    if (result.value)
        noteIdentity(*result.value);
    return result;
}

DeviceAnswer<DeviceSettings> Radex::settingsExchange() {
    DeviceAnswer<DeviceSettings> answer;
    const std::uint16_t sequence = nextSequence();
    answer.status = awaitAnswer(buildDeviceRequest(DeviceCommand::ReadSettings, sequence),
                                [&](std::span<const std::uint8_t> bytes) {
                                    answer.value = findSettingsAnswer(bytes, sequence);
                                    return answer.value.has_value();
                                })
                        .status();
    return answer;
}

DeviceAnswer<DeviceSettings> Radex::readSettings() {
    return request([this] { return settingsExchange(); });
}
DeviceAnswer<DeviceSettings> Radex::writeSettings(const DeviceSettings& wanted) {
    if (!wanted.valid())
        throw std::invalid_argument("alarm threshold out of range");
    return request([&] {
        bool acknowledged = false;
        bool anything = false;
        for (int i = 0; i < kWriteRepeats; ++i) {
            const std::uint16_t sequence = nextSequence();
            const Received received = awaitAnswer(
                buildDeviceRequest(DeviceCommand::WriteSettings, sequence, wanted),
                [&](std::span<const std::uint8_t> bytes) {
                    return findAcknowledgement(bytes, sequence, DeviceCommand::WriteSettings);
                });
            acknowledged = acknowledged || received.found;
            anything = anything || !received.bytes.empty();
        }
        DeviceAnswer<DeviceSettings> answer = settingsExchange();
        if (answer.value && *answer.value != wanted)
            answer.status = RequestStatus::Refused;
        else if (!answer.value && !acknowledged && anything)
            answer.status = RequestStatus::BadFrame;
        return answer;
    });
}

RequestResult Radex::resetDose() {
    RequestResult result = request([this] {
        RequestResult answer;
        const std::uint16_t sequence = nextSequence();
        answer.status =
            awaitAnswer(buildDeviceRequest(DeviceCommand::ResetDose, sequence),
                        [&](std::span<const std::uint8_t> bytes) {
                            return findAcknowledgement(bytes, sequence, DeviceCommand::ResetDose);
                        })
                .status();
        return answer;
    });
    if (result.done())
        addLog(QStringLiteral("[INFO] The dosimeter's accumulated dose was reset."));
    return result;
}

QString firmwareText(const DeviceIdentity& identity) {
    return QStringLiteral("%1.%2").arg(identity.firmwareMajor).arg(identity.firmwareMinor);
}

QString identityText(const DeviceIdentity& identity) {
    return QStringLiteral("Radex ONE %1, firmware %2")
        .arg(QString::fromLatin1(identity.serial), firmwareText(identity));
}

QString settingsText(const DeviceSettings& settings) {
    const auto onOff = [](bool on) { return on ? QStringLiteral("on") : QStringLiteral("off"); };
    return QStringLiteral("Alarm: vibration %1, sound %2, threshold %3 µSv/h")
        .arg(onOff(settings.vibration), onOff(settings.sound),
             QString::number(settings.threshold / 100.0, 'f', 2));
}

QString requestStatusText(const RequestResult& result) {
    switch (result.status) {
    case RequestStatus::Done:
        return QStringLiteral("Done.");
    case RequestStatus::Refused:
        return QStringLiteral("The dosimeter did not take the change.");
    case RequestStatus::NoAnswer:
        return QStringLiteral("The dosimeter did not answer.");
    case RequestStatus::BadFrame:
        return QStringLiteral("The dosimeter's answer did not check out.");
    case RequestStatus::PortInUse:
        return QStringLiteral("The port is ") + result.detail + QStringLiteral(".");
    case RequestStatus::PortMissing:
        return QStringLiteral("The port is not available: ") + result.detail;
    }
    return {};
}
