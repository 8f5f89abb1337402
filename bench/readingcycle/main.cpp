// Wall time of a reading cycle (Radex::read) against the simulator, as a ratio to the protocol's
// floor: 1100 ms of pauses plus six 18-byte frames at 9600 baud (10 bits a byte), 1212.5 ms.
//   bench_readingcycle [cycles]   (default 20)
#include "common/addlog.h"
#include "device/radex.h"
#include "tools/radexsim/radexsim.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <vector>

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    const int cycles = argc > 1 ? std::max(1, std::atoi(argv[1])) : 20;
    constexpr double kFloorMs = 1100.0 + 6 * 18 * 10 * 1000.0 / 9600.0;
    constexpr double kPausesMs = 1100.0;

    radexsim::Simulator sim;
    sim.setCpm(25);
    Radex radex;
    radex.setPortName(QString::fromStdString(sim.slavePath()));
    int failures = 0;
    setLogSink([&](const QString& line) {
        if (line.contains(QStringLiteral("[ERROR]")))
            ++failures;
    });

    std::vector<double> ms;
    for (int i = 0; i < cycles; ++i) {
        QElapsedTimer clock;
        clock.start();
        const QString text = radex.read().text;
        ms.push_back(clock.nsecsElapsed() / 1e6);
        if (text != QStringLiteral("25"))
            ++failures;
    }
    std::sort(ms.begin(), ms.end());
    const double median =
        ms.size() % 2 ? ms[ms.size() / 2] : (ms[ms.size() / 2 - 1] + ms[ms.size() / 2]) / 2;
    std::printf("cycles: %d, failed: %d\n", cycles, failures);
    std::printf("reading cycle wall time: median %.1f ms, min %.1f ms, max %.1f ms\n", median,
                ms.front(), ms.back());
    std::printf("ratio to the floor %.1f ms: %.3f (target <= 1.03)\n", kFloorMs, median / kFloorMs);
    // A pseudo-terminal carries the frames at no line speed, so the pauses are its floor.
    std::printf("ratio to the pauses alone %.0f ms (no line time on a pty): %.3f\n", kPausesMs,
                median / kPausesMs);

    // How fast the simulator answers: from reading a request to writing its answer.
    const auto frames = sim.frames();
    std::vector<double> answerMs;
    for (const auto& a : sim.answers())
        answerMs.push_back(
            std::chrono::duration<double, std::milli>(a.at - frames.at(a.frameNo - 1).at).count());
    std::sort(answerMs.begin(), answerMs.end());
    if (!answerMs.empty())
        std::printf("simulator answer time: median %.3f ms, max %.3f ms\n",
                    answerMs[answerMs.size() / 2], answerMs.back());
    return failures == 0 ? 0 : 1;
}
