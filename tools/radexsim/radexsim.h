#pragma once
// A Radex ONE on the master side of a pseudo-terminal. The program under test opens
// slavePath() as its serial port; a thread of the simulator's own reads the request frames,
// records them and answers the way the device does, or misbehaves as told.
#include "tools/radexsim/countsource.h"
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace radexsim {

using Bytes = std::vector<std::uint8_t>;
using Clock = std::chrono::steady_clock;

enum class Mode {
    Normal,   // a real answer at once
    Silent,   // no answer
    Late,     // the real answer after param ms
    Short,    // only the first param bytes of the real answer
    Long,     // the real answer followed by more answers, param bytes in all (more than 64)
    Garbage,  // 34 bytes of noise
    Echo,     // the request itself comes back, as on a line that echoes what it is sent
    Trickle,  // the real answer one byte at a time, param ms apart
    BadCheck, // the real answer with its payload check word off by param (1 unless set)
    Foreign,  // a well-formed answer with the request's number, but to another request
};

// The requests' command words (frame bytes 12 and 13).
inline constexpr std::uint16_t kIdentityCommand = 0x0001;
inline constexpr std::uint16_t kReadSettingsCommand = 0x0801;
inline constexpr std::uint16_t kWriteSettingsCommand = 0x0802;
inline constexpr std::uint16_t kResetDoseCommand = 0x0803;
inline constexpr std::uint16_t kCountCommand = 0x0800;

// The settings the simulated device keeps: alarm flags (vibration 0x01, sound 0x02) and the
// threshold in 0.01 µSv/h.
struct DeviceSettings {
    std::uint8_t flags = 0x03;
    std::uint32_t threshold = 30;
    bool operator==(const DeviceSettings&) const = default;
};

struct Rule {
    Mode mode = Mode::Normal;
    int param = 0;
};

struct ReceivedFrame {
    Bytes bytes;
    Clock::time_point at; // when its last byte was read
};

struct SentAnswer {
    int frameNo; // the request it answers, counted from 1
    Bytes bytes;
    Clock::time_point at;
};

class Simulator {
public:
    // Opens a pseudo-terminal and starts answering. Throws std::runtime_error.
    Simulator();
    ~Simulator();
    Simulator(const Simulator&) = delete;
    Simulator& operator=(const Simulator&) = delete;

    // The device node to open: a link to the pseudo-terminal that goes when the device
    // vanishes, as udev removes an unplugged port's node. Opening the terminal by its own
    // name after that could reach another simulator that got the same number meanwhile.
    const std::string& slavePath() const { return nodePath_; }
    // The pseudo-terminal itself (/dev/pts/N), e.g. to bind-mount over a serial device node.
    const std::string& terminalPath() const { return slavePath_; }

    // One fixed count for every answer (25 unless set), as the tests that pin counts want.
    void setCpm(std::uint32_t cpm);
    // Counts drawn around a mean that drifts (see CountSource), until setCpm: each count
    // answer draws one, with the dose rate for it (doseRateFor) and the accumulated dose
    // grown by that rate over the time since the previous count answer.
    void setVaried(double mean, double drift, std::uint64_t seed);
    // The next count answer's dose rate (0.01 µSv/h, from then on) and accumulated dose
    // (0.01 µSv, growing by one with each count answer after it). With varied counts only the
    // dose, which then grows with the rate of each count.
    void setDose(std::uint32_t doseRate, std::uint32_t dose);
    std::uint32_t cpm() const; // the fixed count, or the count last drawn

    // How every request is answered, unless a rule for its frame number says otherwise.
    void setMode(Mode mode, int param = 0);
    // How the request numbered frameNo (1 = the first one received since the last
    // ClearRecords) is answered.
    void setFrameRule(int frameNo, Mode mode, int param = 0);
    // How every request with this command word is answered, unless a frame rule says otherwise
    // (the hostile forms per request kind); it goes before setMode's.
    void setCommandMode(std::uint16_t command, Mode mode, int param = 0);
    // The identity the 0x0001 answer carries: the serial number as text, firmware major.minor.
    void setIdentity(std::string serial, std::uint8_t major, std::uint8_t minor);
    // The alarm settings it holds; a 0x0802 write changes them unless writes are ignored (the
    // device acknowledges and keeps its old ones).
    void setSettings(DeviceSettings settings);
    DeviceSettings settings() const;
    void ignoreWrites(bool ignore);
    // How many 0x0803 requests reset the accumulated dose (each sets it to 0).
    int doseResets() const;
    // Exactly these bytes answer every count request (00 08 0C 00); empty goes back to the
    // real answer. Modes still apply on top (Late delays them, Short cuts them).
    void setCountAnswer(Bytes bytes);
    // Exactly these bytes answer every request, count requests too (a modem's "ERROR", say);
    // empty goes back to the real answers. Modes still apply on top.
    void setEveryAnswer(Bytes bytes);
    // Noise mode: the line carries pattern over and over, unasked, at bytesPerSecond (a GPS
    // receiver's sentences, or line noise when pattern is empty), besides any answers. What
    // the line cannot take while nobody reads is lost, as on a real line. 0 stops it.
    void setNoise(Bytes pattern, int bytesPerSecond);
    // On receiving frame number frames (not answering it), wait delayMs and close the master:
    // the device is unplugged. 0 frames: never.
    void vanishAfter(int frames, int delayMs = 0);
    bool vanished() const;

    // Puts bytes on the line at once, unasked.
    void send(const Bytes& bytes);

    std::vector<ReceivedFrame> frames() const;
    std::vector<SentAnswer> answers() const;
    std::size_t frameCount() const;
    // Waits until at least count frames arrived; false on time-out.
    bool waitForFrames(std::size_t count, std::chrono::milliseconds timeout) const;
    // Forgets frames, answers, rules and pending answers; frame numbers start again at 1.
    void clearRecords();

    // The device's answer to a request frame, with the given count for a count request.
    // A rate of none: about what a Radex ONE shows for the count.
    static Bytes answerTo(const Bytes& request, std::uint32_t cpm, std::uint32_t dose = 0,
                          std::optional<std::uint32_t> doseRate = {});
    // An answer frame: header with the request's packet number, then payload and its check.
    static Bytes framed(std::uint16_t sequence, const Bytes& payload);

private:
    struct Pending {
        Clock::time_point due;
        int frameNo;
        Bytes bytes;
    };

    void run();
    Bytes answerToRequest(const Bytes& frame); // with mutex_ held; may change the settings
    void onFrame(const Bytes& frame, Clock::time_point at); // with mutex_ held
    Bytes noise(int frameNo) const;
    void closeLine(); // with mutex_ held
    void sendNoise(); // with mutex_ held
    void wake();

    int master_ = -1;
    int slaveKeep_ = -1; // keeps the terminal alive between the program's opens
    int wakeRead_ = -1;
    int wakeWrite_ = -1;
    std::string slavePath_;
    std::string nodeDir_;
    std::string nodePath_;

    mutable std::mutex mutex_;
    mutable std::condition_variable framesChanged_;
    bool stop_ = false;
    bool vanished_ = false;
    std::uint32_t cpm_ = 25;
    std::uint32_t dose_ = 0;
    std::optional<std::uint32_t> doseRate_;
    std::optional<CountSource> varied_;
    double variedDose_ = 0; // 0.01 µSv, with its fraction
    std::optional<Clock::time_point> lastCountAt_;
    Rule mode_;
    std::map<int, Rule> frameRules_;
    std::map<std::uint16_t, Rule> commandRules_;
    std::string serial_ = "210415-0915-000042";
    std::uint8_t firmwareMajor_ = 1;
    std::uint8_t firmwareMinor_ = 9;
    DeviceSettings settings_;
    bool ignoreWrites_ = false;
    int doseResets_ = 0;
    Bytes countAnswer_;
    Bytes everyAnswer_;
    Bytes noisePattern_;
    std::size_t noiseAt_ = 0;
    std::uint32_t noiseState_ = 2463534242u;
    int noiseRate_ = 0;
    Clock::time_point noiseNext_;
    int vanishAfter_ = 0;
    int vanishDelayMs_ = 0;
    bool vanishDue_ = false;
    Clock::time_point vanishAt_;
    Bytes input_;
    std::vector<ReceivedFrame> frames_;
    std::vector<SentAnswer> answers_;
    std::deque<Pending> pending_;
    std::thread thread_;
};

} // namespace radexsim
