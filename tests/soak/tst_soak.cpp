// 10,000 reading steps (a reading cycle, then a submission of CPM) against the simulated
// dosimeter and a local HTTP server, driven one after another with the cycle's pauses
// shortened. Every step must be accounted for: its frames on the line and its cycle logged, and
// either a request at the server or a submission dropped because the previous one was still in
// flight (logged as not uploaded, nothing sent), each answer handled as its kind says. Resident
// memory and open descriptors must stay flat from the first thousand steps to the last.
#include "common/addlog.h"
#include "common/boxes.h"
#include "common/program.h"
#include "device/radex.h"
#include "httpserver/testhttpserver.h"
#include "platform/http/httpfetch.h"
#include "platform/serial/serialport.h"
#include "service/submission.h"
#include "service/uploader.h"
#include "settings/settings.h"
#include "tools/radexsim/radexsim.h"
#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QTest>
#include <algorithm>
#include <atomic>
#include <thread>
#include <unistd.h>

namespace {

constexpr int kSteps = 10000;
constexpr int kSilentEvery = 50;          // the count request goes unanswered
constexpr int kRefusedEvery = 10;         // the service refuses the credentials
constexpr int kEmptyEvery = 13;           // the service answers nothing
constexpr qint64 kRssToleranceKiB = 2048; // allocator slack between the two measurements
// On a loaded machine a pause can end before the simulator took in a frame or answered it (the
// pauses wait for that, but no longer than the real ones): an answer is not there yet (the cycle
// logs its failure, or finds only the answer before it and logs a mismatch), or a frame still on
// its way to the simulator is dropped by the port's close, which discards what the line has not
// delivered. At most this share of steps may be touched.
constexpr int kShortPauseMissesPerMille = 10;

qint64 residentKiB() {
    QFile statm(QStringLiteral("/proc/self/statm"));
    if (!statm.open(QIODevice::ReadOnly))
        return -1;
    const QList<QByteArray> fields = statm.readAll().split(' ');
    return fields.size() > 1 ? fields[1].toLongLong() * sysconf(_SC_PAGESIZE) / 1024 : -1;
}

int openDescriptorsNow() {
    return int(QDir(QStringLiteral("/proc/self/fd"))
                   .entryList(QDir::NoDotAndDotDot | QDir::System)
                   .size());
}

// The local server runs in this process: a connection it is just closing counts for a moment.
// The fewest over a short while is what the program holds.
int openDescriptors() {
    int fewest = openDescriptorsNow();
    for (int i = 0; i < 20; ++i) {
        QCoreApplication::processEvents();
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
        fewest = std::min(fewest, openDescriptorsNow());
    }
    return fewest;
}

} // namespace

class TestSoak : public QObject {
    Q_OBJECT
private slots:
    void tenThousandReadingSteps() {
        radexsim::Simulator sim;
        sim.setCpm(25);
        testhttp::Server server;
        std::atomic<int> okReplies{0}, refusedReplies{0}, emptyReplies{0};
        std::atomic<int> answered{0};
        server.setResponder([&](const testhttp::Request&) {
            const int n = ++answered;
            if (n % kRefusedEvery == 0) {
                ++refusedReplies;
                return testhttp::Reply::text("Password incorrect");
            }
            if (n % kEmptyEvery == 0) {
                ++emptyReplies;
                return testhttp::Reply::empty();
            }
            ++okReplies;
            return testhttp::Reply::text("ok<br>");
        });
        qputenv("http_proxy", server.proxyUrl());
        qunsetenv("no_proxy");

        // The cycle's pauses are shortened: the wake-up's 100 ms and the 200 ms become 2 ms, the
        // reading exchange's 250 ms, after which the count must be there, 5 ms, which keeps the
        // steps' pace against the uploads. The simulator answers within a fraction of a
        // millisecond, but on a loaded machine its thread may not have run by then: a pause
        // after a write also lasts until the simulator has taken in that frame and sent its
        // answer (none for the silent one), at most the real pause.
        int written = 0; // frames written in the current step
        bool silentStep = false;
        setCyclePause([&](std::chrono::milliseconds ms) {
            using namespace std::chrono;
            const auto now = steady_clock::now();
            std::this_thread::sleep_for(ms >= milliseconds(250) ? milliseconds(5)
                                                                : milliseconds(2));
            if (ms != milliseconds(100) && ms != milliseconds(250))
                return; // the 200 ms and the re-reads follow no write
            const int frameNo = ++written;
            const auto deadline = now + ms;
            if (!sim.waitForFrames(std::size_t(frameNo),
                                   duration_cast<milliseconds>(deadline - steady_clock::now())) ||
                (silentStep && frameNo == 6))
                return;
            while (steady_clock::now() < deadline) {
                const std::vector<radexsim::SentAnswer> sent = sim.answers();
                if (std::any_of(sent.begin(), sent.end(), [&](const radexsim::SentAnswer& a) {
                        return a.frameNo == frameNo;
                    }))
                    return;
                std::this_thread::sleep_for(microseconds(200));
            }
        });
        // How the current step's cycle ended.
        enum class Ending { None, Collected, CollectedOther, AtGetdata, Mismatch };
        Ending ending = Ending::None;
        int reading = 0, collected = 0, collectedOther = 0, atGetdata = 0, mismatch = 0;
        int otherLines = 0;
        int started = 0, notUploaded = 0, uploadOk = 0, uploadFailed = 0, refusalBoxes = 0;
        int refusalLines = 0, identityLines = 0;
        setLogSink([&](const QString& line) {
            const QString m = line.section(QStringLiteral(" | "), 1);
            if (m == QLatin1String("[INFO] Reading info from Radex ONE ..."))
                ++reading;
            else if (m == QLatin1String("[INFO] Info collected. CPM:25"))
                ++collected, ending = Ending::Collected;
            else if (m.startsWith(QLatin1String("[INFO] Info collected. CPM:")))
                ++collectedOther, ending = Ending::CollectedOther;
            else if (m == QLatin1String("[ERROR] COM port not available at getdata!"))
                ++atGetdata, ending = Ending::AtGetdata;
            else if (m == QLatin1String("[ERROR] COM port data mismatch!"))
                ++mismatch, ending = Ending::Mismatch;
            else if (m == QLatin1String("[INFO] Upload started."))
                ++started;
            else if (m == QLatin1String("[ERROR] CPM not uploaded: the previous upload is still "
                                        "running."))
                ++notUploaded;
            else if (m == QLatin1String("[ERROR] Halvex refused the user name or password."))
                ++refusalLines;
            else if (m == QLatin1String("[INFO] CPM upload OK."))
                ++uploadOk;
            else if (m == QLatin1String("[ERROR] Uploading of info to halvex failed!"))
                ++uploadFailed;
            else if (m == QLatin1String("[INFO] Radex ONE 210415-0915-000042, firmware 1.9"))
                ++identityLines;
            else
                ++otherLines;
        });
        setBoxSeam([&](const BoxRequest& box) {
            if (box.text == QLatin1String("User name or Password are incorrect !"))
                ++refusalBoxes;
            return BoxAnswer::Ok;
        });

        Radex radex;
        radex.setPortName(QString::fromStdString(sim.slavePath()));
        Settings settings{QString()}; // never opened: the credentials are given
        Uploader uploader(settings, radex);
        uploader.setCredentials(Uploader::Credentials{"soak", "pw"});
        platform::HttpFetch& http = uploader.submissionFetch();

        const auto settle = [&] {
            for (int i = 0; i < 2000 && http.isBusy(); ++i) {
                QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            }
            QCoreApplication::processEvents();
        };

        int framesNone = 0, framesShort = 0, drops = 0, silentSteps = 0, requests = 0;
        int silentCounted = 0, silentMismatch = 0, silentCut = 0;
        qint64 rssAt1000 = 0;
        int fdsAt1000 = 0;
        QElapsedTimer clock;
        clock.start();
        for (int step = 1; step <= kSteps; ++step) {
            QCoreApplication::processEvents(); // answers of earlier submissions come in here
            sim.clearRecords();
            written = 0;
            const bool silent = step % kSilentEvery == 0;
            silentStep = silent;
            if (silent)
                sim.setFrameRule(6, radexsim::Mode::Silent);
            ending = Ending::None;
            radex.read();
            // The last frame has left the port; the simulator may still be taking it in. On a
            // loaded machine that can take long: a frame left over would count in the next step
            // and shift its frame rule onto the wrong request. Returns as soon as all six are in.
            sim.waitForFrames(6, std::chrono::milliseconds(2000));
            if (sim.frameCount() == 0)
                ++framesNone;
            else if (sim.frameCount() != 6)
                ++framesShort;
            // The rule withholds the sixth frame's answer. When a close cut the wake-up's last
            // frame, the count request arrived fifth and was answered: that step is one of the
            // cut ones, not a silent one.
            if (silent && sim.frameCount() != 6)
                ++silentCut;
            if (silent && sim.frameCount() == 6) {
                ++silentSteps;
                // An unanswered count request never yields a count. A late answer to the
                // request before it is bytes without the count: a mismatch, a short-pause miss.
                if (ending != Ending::AtGetdata)
                    ++(ending == Ending::Mismatch ? silentMismatch : silentCounted);
            }
            if (http.isBusy())
                ++drops; // the submission is logged as not uploaded and nothing is sent
            uploader.submit(radex.lastCount());

            if (step % 1000 == 0) {
                settle();
                requests += server.requestCount();
                server.clearRequests();
                const qint64 rss = residentKiB();
                const int fds = openDescriptors();
                if (step == 1000) {
                    rssAt1000 = rss;
                    fdsAt1000 = fds;
                }
                qInfo("step %5d: %6.1f s, resident %lld KiB, %d descriptors, %d dropped so far",
                      step, clock.elapsed() / 1000.0, rss, fds, drops);
            }
        }
        settle();
        requests += server.requestCount();
        const qint64 rssAtEnd = residentKiB();
        const int fdsAtEnd = openDescriptors();
        setCyclePause({});
        setLogSink({});
        setBoxSeam({});
        qunsetenv("http_proxy");

        const int missed = atGetdata + mismatch - silentSteps + collectedOther;
        qInfo("%d steps in %.1f s; %d requests, %d dropped; short pauses: %d answers missed (%d "
              "mismatches, %d of them in silent steps), %d steps with frames cut at a close (%d "
              "of them silent ones); resident %lld -> %lld KiB (%+lld), descriptors "
              "%d -> %d",
              kSteps, clock.elapsed() / 1000.0, requests, drops, missed, mismatch, silentMismatch,
              framesShort, silentCut, rssAt1000, rssAtEnd, rssAtEnd - rssAt1000, fdsAt1000,
              fdsAtEnd);

        // Every step: its frames on the line, its cycle logged, its submission sent or dropped.
        QCOMPARE(framesNone, 0);
        QCOMPARE(reading, kSteps);
        QCOMPARE(collected + collectedOther + atGetdata + mismatch, kSteps);
        QCOMPARE(silentCounted, 0);
        QVERIFY(atGetdata + mismatch >= silentSteps);
        QVERIFY2((missed + framesShort) * 1000 <= kSteps * kShortPauseMissesPerMille,
                 qPrintable(QStringLiteral("%1 missed, %2 cut").arg(missed).arg(framesShort)));
        QCOMPARE(started, requests);
        QCOMPARE(notUploaded, drops);
        QCOMPARE(requests + drops, kSteps);
        QCOMPARE(answered.load(), requests);
        // Every request's answer was handled as its kind says.
        QCOMPARE(uploadOk, okReplies.load());
        QCOMPARE(refusalBoxes, refusedReplies.load());
        QCOMPARE(refusalLines, refusedReplies.load());
        QCOMPARE(uploadFailed, emptyReplies.load());
        QCOMPARE(otherLines, 0);
        // The identity once at the start and again after a silent (missing) device at most.
        QVERIFY2(identityLines >= 1 && identityLines <= silentSteps + 1,
                 QByteArray::number(identityLines));

        QVERIFY2(
            rssAtEnd - rssAt1000 <= kRssToleranceKiB,
            qPrintable(QStringLiteral("resident memory grew by %1 KiB").arg(rssAtEnd - rssAt1000)));
        QCOMPARE(fdsAtEnd, fdsAt1000);
    }
};

QTEST_GUILESS_MAIN(TestSoak)
#include "tst_soak.moc"
