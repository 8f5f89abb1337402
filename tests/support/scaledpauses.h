#pragma once
// The reading cycle's pauses shortened while this lives, for rigs that run cycles against the
// simulator. The wake-up's 100 ms and the 200 ms become 2 ms, the 250 ms after which an answer
// must be there 5 ms. The simulator answers within a fraction of a millisecond, but on a loaded
// machine its thread may not have run by then: a pause after a write also lasts until the
// simulator has taken in that frame and sent its answer, at most the real pause. So a frame it
// answers late, or never, is waited for as long as with the real pauses. Tests that measure the
// cycle's time keep the real pauses. Under wine they stay real too: the simulator there is a
// process of the host reached over loopback, with only the calls the Windows tests use.
#include "device/radex.h"
#include "tools/radexsim/radexsim.h"

#include <QtGlobal>

#include <algorithm>
#include <chrono>
#include <functional>
#include <thread>
#include <utility>
#include <vector>

class ScaledPauses {
public:
    // The simulator the cycle talks to now (none: only the shortened sleeps).
    using Device = std::function<const radexsim::Simulator*()>;

    explicit ScaledPauses(const radexsim::Simulator& sim)
        : ScaledPauses(Device([&sim] { return &sim; })) {}
    explicit ScaledPauses(Device device) : device_(std::move(device)) {
#ifndef Q_OS_WIN
        restart();
        setCyclePause([this](std::chrono::milliseconds ms) { pause(ms); });
#endif
    }
    ~ScaledPauses() {
        setCyclePause({});
    }
    ScaledPauses(const ScaledPauses&) = delete;
    ScaledPauses& operator=(const ScaledPauses&) = delete;

    // The frames written so far are those the simulator holds (after its clearRecords, say).
    void restart() {
        const radexsim::Simulator* sim = device_();
        written_ = sim ? sim->frameCount() : 0;
    }
    // Frames the simulator is known to leave unanswered (by their number): not waited for.
    std::function<bool(int frameNo)> unanswered;

private:
#ifndef Q_OS_WIN
    void pause(std::chrono::milliseconds ms) {
        using namespace std::chrono;
        const auto deadline = steady_clock::now() + ms;
        std::this_thread::sleep_for(ms >= milliseconds(250) ? milliseconds(5) : milliseconds(2));
        if (ms != milliseconds(100) && ms != milliseconds(250))
            return; // the 200 ms and the re-reads follow no write
        const radexsim::Simulator* sim = device_();
        if (!sim)
            return;
        // Before this write's frame the simulator holds written_ frames, or one more once it
        // took it in; anything else means it forgot its records or heard another program.
        const std::size_t held = sim->frameCount();
        if (held < written_ || held > written_ + 1)
            written_ = held > 0 ? held - 1 : 0;
        const int frameNo = int(++written_);
        const auto left = [&] {
            return std::max(milliseconds(0),
                            duration_cast<milliseconds>(deadline - steady_clock::now()));
        };
        if (!sim->waitForFrames(written_, left())) {
            restart(); // the frame never came (no line): count on from what arrived
            return;
        }
        if (unanswered && unanswered(frameNo))
            return;
        while (steady_clock::now() < deadline) {
            const std::vector<radexsim::SentAnswer> sent = sim->answers();
            if (std::any_of(sent.begin(), sent.end(),
                            [&](const radexsim::SentAnswer& a) { return a.frameNo == frameNo; }))
                return;
            std::this_thread::sleep_for(microseconds(200));
        }
    }

#endif

    Device device_;
    std::size_t written_ = 0;
};
