#pragma once
#include "common/reading.h"
#include "common/types.h"
#include "device/radexframes.h"
#include "platform/serial/serialport.h"
#include <QObject>
#include <QString>
#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <vector>

// What one reading cycle gave.
struct ReadingOutcome {
    QString text;                 // the count as decimal text; empty when none was decoded
    std::optional<Count> reading; // the count this cycle stored as the last count, if it did
    std::optional<Reading> made;  // that reading with its time and the answer's dose values
    bool deviceMissing = false;   // "COM port not available": no port, or no answer at all
};

// How a request between reading cycles ended.
enum class RequestStatus {
    Done,        // answered as asked; a write read back as sent
    Refused,     // answered, but a write did not take: the settings read back differ
    NoAnswer,    // the port opened, nothing came back
    BadFrame,    // bytes came back, none of them this request's answer with its checks right
    PortInUse,   // another program holds the port: detail names it as the port lock does
    PortMissing, // the port is not there or cannot be opened: detail says why
};

struct RequestResult {
    RequestStatus status = RequestStatus::NoAnswer;
    QString detail;
    bool done() const { return status == RequestStatus::Done; }
};

template <typename T> struct DeviceAnswer : RequestResult {
    std::optional<T> value; // Done: the answer; a write's Refused: what was read back
};

// "Radex ONE <serial>, firmware <major>.<minor>"
QString identityText(const DeviceIdentity& identity);
QString firmwareText(const DeviceIdentity& identity);
// "Alarm: vibration on, sound off, threshold 0.30 µSv/h"
QString settingsText(const DeviceSettings& settings);
// A line for a person: what became of a request ("The dosimeter did not answer." ...).
QString requestStatusText(const RequestResult& result);

// The dosimeter on its serial port: the port, the request numbering and the last count read.
// Only on the user-interface thread; a cycle holds it for over a second.
class Radex : public QObject {
    Q_OBJECT
public:
    explicit Radex(QObject* parent = nullptr);
    ~Radex() override; // closes the port

    platform::SerialPort& serialPort() { return serialPort_; }
    void setPortName(const QString& name);
    QString portName() const;

    // One reading cycle. Never throws. Stores the count as lastCount when it fits. Only the
    // count request's own answer gives a count; anything else on the line fails the cycle.
    ReadingOutcome read();
    // The wake-up exchange; its errors go to the caller.
    void wake();

    // Requests between reading cycles, on the cycle's port and lock and through its pauses:
    // each is the wake-up exchange, then its own frames, then the port closed again. Never
    // throw. Call them only where no cycle runs (the user-interface thread, between cycles).
    DeviceAnswer<DeviceIdentity> requestIdentity();
    DeviceAnswer<DeviceSettings> readSettings();
    // Sends the write three times, as the device wants, then reads the settings back: Done
    // when they equal wanted, Refused (value: what it holds) when not. wanted.valid() or it
    // throws std::invalid_argument, and nothing is sent.
    DeviceAnswer<DeviceSettings> writeSettings(const DeviceSettings& wanted);
    RequestResult resetDose();

    // The identity last read: by requestIdentity, or by the first cycle after the port
    // changed or the device came back (that cycle's own 0x0001 request, so no frame is added).
    // Forgotten when the port's name changes.
    const std::optional<DeviceIdentity>& identity() const { return identity_; }

    // The last count a cycle could convert; a failed cycle leaves it as it was.
    Count lastCount() const { return lastCount_; }
    void setLastCount(Count count) { lastCount_ = count; }
    const RequestNumbers& numbers() const { return numbers_; }

signals:
    // The count of an answer was decoded, while the cycle still holds the port.
    void countDecoded(const QString& count);
    // An identity was read, once after each connect (its log line is written before).
    void identified(const DeviceIdentity& identity);

private:
    std::vector<std::uint8_t> exchange(RequestKind kind, std::chrono::milliseconds pause);
    struct CountAnswer;
    CountAnswer countExchange();
    std::optional<Count> storeCount(const QString& count);
    struct Received;
    template <typename Found>
    Received awaitAnswer(const std::vector<std::uint8_t>& frame, Found found);
    template <typename Exchange> auto request(Exchange exchange) -> decltype(exchange());
    DeviceAnswer<DeviceSettings> settingsExchange();
    void noteIdentity(const DeviceIdentity& identity);
    std::uint16_t nextSequence() const;

    platform::SerialPort serialPort_;
    RequestNumbers numbers_;
    Count lastCount_ = 0;
    std::optional<DeviceIdentity> identity_;
    bool identityWanted_ = true; // the next cycle looks for it in its 0x0001 answer
};

// Hexadecimal text ("$" put in front when missing) to an integer; throws on empty or bad text.
std::int64_t hexToInt(const QString& text);

// Every pause of the cycle goes through this. Empty (the default): std::this_thread::sleep_for.
// A long-running test shortens the pauses with it, a window test looks into them, the station
// waits them out on its stop signal.
using CyclePause = std::function<void(std::chrono::milliseconds)>;
void setCyclePause(CyclePause pause);
