#pragma once
// A reading cycle wired to a simulated Radex ONE on a real pseudo-terminal, with the log and
// the tray hint the window would set collected; its pauses shortened unless told otherwise.
#include "common/addlog.h"
#include "device/radex.h"
#include "platform/serial/serialport.h"
#include "tests/support/programdata.h"
#include "tests/support/scaledpauses.h"
#include "tools/radexsim/radexsim.h"
#include "ui/trayindicator.h"

#include <QByteArray>
#include <QDateTime>
#include <QElapsedTimer>
#include <QStringList>
#include <memory>
#include <optional>

inline radexsim::Bytes hex(const char* text) {
    const QByteArray raw = QByteArray::fromHex(text);
    return radexsim::Bytes(raw.begin(), raw.end());
}

inline QByteArray asHex(const radexsim::Bytes& bytes) {
    return QByteArray(reinterpret_cast<const char*>(bytes.data()), qsizetype(bytes.size()))
        .toHex(' ')
        .toUpper();
}

// The six frames of a complete cycle, in the order sent.
inline const QList<QByteArray>& cycleFrames() {
    static const QList<QByteArray> frames = programdata::cycleFrames();
    return frames;
}

struct CycleRig {
    std::unique_ptr<radexsim::Simulator> sim = std::make_unique<radexsim::Simulator>();
    Radex radex;
    // Shortened while it is there; a test that measures the cycle's time takes it away.
    std::optional<ScaledPauses> pauses{std::in_place,
                                       ScaledPauses::Device([this] { return sim.get(); })};
    platform::SerialPort& port = radex.serialPort();
    QStringList log;   // messages, without their time stamps
    QStringList hints; // every hint the cycle set
    QString selected = QStringLiteral("COM3");
    bool refuseHint = false;
    qint64 lastCycleMs = 0;

    CycleRig() {
        setLogSink([this](const QString& line) { log << line.section(QStringLiteral(" | "), 1); });
        port.setPortName(sim->slavePath());
        QObject::connect(&radex, &Radex::countDecoded, [this](const QString& count) {
            if (refuseHint)
                throw std::runtime_error("tray icon gone");
            hints << trayHintText(selected, count, QDateTime::currentDateTime());
        });
    }
    ~CycleRig() { setLogSink({}); }
    void useRealPauses() { pauses.reset(); }

    QString cycle() {
        log.clear();
        hints.clear();
        QElapsedTimer clock;
        clock.start();
        const QString text = radex.read().text;
        lastCycleMs = clock.elapsed();
        return text;
    }

    QList<QByteArray> framesSent() const {
        QList<QByteArray> out;
        for (const auto& f : sim->frames())
            out << asHex(f.bytes);
        return out;
    }
};

// The hint for a count, given the moments before and after the cycle (the stamp has seconds).
inline bool hintMatches(const QString& hint, const QString& port, const QString& count,
                        const QDateTime& before, const QDateTime& after) {
    const QString head = QStringLiteral("Halvex (Radex ONE @ ") + port +
                         QStringLiteral(")\r\nCPM:") + count + QStringLiteral("\r\nLast update: ");
    for (QDateTime t = before.addMSecs(-before.time().msec()); t <= after; t = t.addSecs(1))
        if (hint == head + logTimestamp(t))
            return true;
    return false;
}
