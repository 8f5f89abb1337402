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

// What one reading cycle gave.
struct ReadingOutcome {
    QString text;                 // the count as decimal text; empty when none was decoded
    std::optional<Count> reading; // the count this cycle stored as the last count, if it did
    std::optional<Reading> made;  // that reading with its time and the answer's dose values
    bool deviceMissing = false;   // "COM port not available": no port, or no answer at all
};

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

    // The last count a cycle could convert; a failed cycle leaves it as it was.
    Count lastCount() const { return lastCount_; }
    void setLastCount(Count count) { lastCount_ = count; }
    const RequestNumbers& numbers() const { return numbers_; }

signals:
    // The count of an answer was decoded, while the cycle still holds the port.
    void countDecoded(const QString& count);

private:
    std::vector<std::uint8_t> exchange(RequestKind kind, std::chrono::milliseconds pause);
    struct CountAnswer;
    CountAnswer countExchange();
    std::optional<Count> storeCount(const QString& count);

    platform::SerialPort serialPort_;
    RequestNumbers numbers_;
    Count lastCount_ = 0;
};

// The count's hexadecimal digits (1 to 16, either case) as a number; throws on empty or bad text.
std::int64_t countFromHex(const QString& digits);

// Every pause of the cycle goes through this. Empty (the default): std::this_thread::sleep_for.
// A long-running test shortens the pauses with it, a window test looks into them, the station
// waits them out on its stop signal.
using CyclePause = std::function<void(std::chrono::milliseconds)>;
void setCyclePause(CyclePause pause);
