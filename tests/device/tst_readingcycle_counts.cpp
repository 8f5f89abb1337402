// Reading cycles that get an answer: the count text, the log, CPM, the tray hint, the port.
#include "cyclerig.h"
#include "tests/support/programtexts.h"

#include <QTest>
#include <cmath>
#include <cstring>

using radexsim::Mode;

namespace {
constexpr Count kEarlierCpm = 7;

enum class Line {
    Echo,
    GpsText,
    ModemError,
    Noise,
    OtherSequence,
    CutShort,
    JunkBefore,
    JunkAfter,
    Trickle,
};

radexsim::Bytes ascii(const char* text) {
    return radexsim::Bytes(text, text + std::strlen(text));
}

// Bytes of no meaning, the same in every run.
radexsim::Bytes junk(std::size_t size) {
    radexsim::Bytes out(size);
    std::uint32_t x = 0x9E3779B9u;
    for (auto& b : out) {
        x ^= x << 13;
        x ^= x >> 17;
        x ^= x << 5;
        b = static_cast<std::uint8_t>(x);
    }
    return out;
}

radexsim::Bytes operator+(radexsim::Bytes a, const radexsim::Bytes& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}
} // namespace

Q_DECLARE_METATYPE(radexsim::Mode)
Q_DECLARE_METATYPE(Line)

class TestReadingCycleCounts : public QObject {
    Q_OBJECT
private slots:
    // The device's own answers, with counts across the whole range it can report; a count
    // beyond it is a data mismatch, never shown.
    void countIsDecoded_data() {
        QTest::addColumn<quint32>("cpm");
        QTest::addColumn<QString>("text");
        QTest::addColumn<bool>("fits");

        QTest::newRow("0") << 0u << "0" << true;
        QTest::newRow("42") << 42u << "42" << true;
        QTest::newRow("10000") << 10000u << "10000" << true;
        QTest::newRow("175000, near 999 µSv/h") << 175000u << "175000" << true;
        QTest::newRow("1000001") << 1000001u << "" << false;
        QTest::newRow("2147483648") << 2147483648u << "" << false;
        QTest::newRow("4294967295") << 4294967295u << "" << false;
    }
    void countIsDecoded() {
        QFETCH(quint32, cpm);
        QFETCH(QString, text);
        QFETCH(bool, fits);
        CycleRig rig;
        rig.sim->setCpm(cpm);
        rig.radex.setLastCount(kEarlierCpm);

        const QDateTime before = QDateTime::currentDateTime();
        QCOMPARE(rig.cycle(), text);
        const QDateTime after = QDateTime::currentDateTime();

        const QStringList expected =
            fits ? QStringList{texts::kReading, texts::kSimIdentity, texts::kCollected + text}
                 : QStringList{texts::kReading, texts::kSimIdentity, texts::kMismatch};
        QCOMPARE(rig.log, expected);
        QCOMPARE(rig.radex.lastCount(), fits ? Count(text.toLongLong()) : kEarlierCpm);
        QVERIFY(!rig.port.isOpen());
        QCOMPARE(rig.hints.size(), fits ? 1 : 0);
        if (fits)
            QVERIFY2(hintMatches(rig.hints[0], "COM3", text, before, after),
                     qPrintable(rig.hints[0]));
        QCOMPARE(rig.sim->frameCount(), std::size_t(6));
    }

    // The dose rate and the accumulated dose come with the count, from the same checked answer,
    // across the range a Radex ONE reports; beyond it the answer is a data mismatch.
    void doseValuesComeWithTheCount_data() {
        QTest::addColumn<quint32>("rate");
        QTest::addColumn<quint32>("dose");
        QTest::addColumn<bool>("fits");
        QTest::newRow("no dose rate") << 0u << 1u << true;
        QTest::newRow("ordinary") << 18u << 123456u << true;
        QTest::newRow("both at the range's top") << 99900u << 999900000u << true;
        QTest::newRow("dose rate beyond the range") << 99901u << 1u << false;
        QTest::newRow("dose beyond the range") << 18u << 999900001u << false;
        QTest::newRow("both at their limit") << 4294967295u << 4294967295u << false;
    }
    void doseValuesComeWithTheCount() {
        QFETCH(quint32, rate);
        QFETCH(quint32, dose);
        QFETCH(bool, fits);
        CycleRig rig;
        rig.sim->setCpm(57);
        rig.sim->setDose(rate, dose - 1); // the wake-up's count request takes one first
        const QDateTime before = QDateTime::currentDateTimeUtc();
        const ReadingOutcome outcome = rig.radex.read();
        if (!fits) {
            QVERIFY(!outcome.made && !outcome.reading);
            QCOMPARE(rig.log,
                     (QStringList{texts::kReading, texts::kSimIdentity, texts::kMismatch}));
            return;
        }
        QVERIFY(outcome.made);
        QCOMPARE(outcome.made->cpm, 57);
        QCOMPARE(outcome.made->doseRateCentiMicroSvPerHour, std::optional<quint32>(rate));
        QCOMPARE(outcome.made->doseCentiMicroSv, std::optional<quint32>(dose));
        QVERIFY(outcome.made->utc >= before.addSecs(-1) && outcome.made->utc.timeSpec() == Qt::UTC);
    }

    // A count that does not fit is no reading: nothing is made of its dose values either.
    void noReadingNoDoseValues() {
        CycleRig rig;
        rig.sim->setCpm(4294967295u);
        rig.sim->setDose(1, 2);
        const ReadingOutcome outcome = rig.radex.read();
        QVERIFY(!outcome.reading);
        QVERIFY(!outcome.made);
    }

    // Whatever a line other than a Radex ONE sends is no count: the cycle fails with the data
    // error and closes the port, CPM stays. The device's answer among junk still counts.
    void onlyTheDevicesAnswerIsACount_data() {
        QTest::addColumn<Line>("line");
        QTest::addColumn<QString>("text"); // empty: no count

        QTest::newRow("line that echoes the requests") << Line::Echo << "";
        QTest::newRow("GPS receiver's sentences") << Line::GpsText << "";
        QTest::newRow("modem answering ERROR") << Line::ModemError << "";
        QTest::newRow("line noise") << Line::Noise << "";
        QTest::newRow("count answer to an earlier request") << Line::OtherSequence << "";
        QTest::newRow("count answer cut short") << Line::CutShort << "";
        QTest::newRow("40 junk bytes before the answer") << Line::JunkBefore << "4321";
        QTest::newRow("10 kB after the answer") << Line::JunkAfter << "4321";
        QTest::newRow("answer in 1-byte pieces 15 ms apart") << Line::Trickle << "4321";
    }
    void onlyTheDevicesAnswerIsACount() {
        QFETCH(Line, line);
        QFETCH(QString, text);
        CycleRig rig;
        rig.sim->setCpm(4321);
        rig.radex.setLastCount(kEarlierCpm);
        const radexsim::Bytes answer =
            radexsim::Simulator::answerTo(hex(cycleFrames()[5].constData()), 4321);
        switch (line) {
        case Line::Echo:
            rig.sim->setMode(Mode::Echo);
            break;
        case Line::GpsText:
            rig.sim->setMode(Mode::Silent);
            rig.sim->setNoise(ascii("$GPGGA,123519,4807.038,N,01131.000,E,1,08,0.9,545.4,M,46.9,"
                                    "M,,*47\r\n$GPRMC,123519,A,4807.038,N,01131.000,E,022.4,084.4,"
                                    "230394,003.1,W*6A\r\n"),
                              960);
            break;
        case Line::ModemError:
            rig.sim->setEveryAnswer(ascii("\r\nERROR\r\n"));
            break;
        case Line::Noise:
            rig.sim->setMode(Mode::Silent);
            rig.sim->setNoise({}, 960);
            break;
        case Line::OtherSequence:
            rig.sim->setCountAnswer(
                radexsim::Simulator::answerTo(hex(cycleFrames()[3].constData()), 4321));
            break;
        case Line::CutShort:
            rig.sim->setFrameRule(6, Mode::Short, 33);
            break;
        case Line::JunkBefore:
            rig.sim->setCountAnswer(junk(40) + answer);
            break;
        case Line::JunkAfter:
            rig.sim->setCountAnswer(answer + junk(10240));
            break;
        case Line::Trickle:
            rig.sim->setFrameRule(6, Mode::Trickle, 15);
            break;
        }

        QCOMPARE(rig.cycle(), text);
        QCOMPARE(rig.sim->frameCount(), std::size_t(6));
        QVERIFY(!rig.port.isOpen());
        QVERIFY2(rig.lastCycleMs < 2500, QByteArray::number(rig.lastCycleMs));
        if (text.isEmpty()) {
            // Rows that leave the identity's answer alone log it too.
            QStringList wanted{texts::kReading, texts::kMismatch};
            if (line == Line::OtherSequence || line == Line::CutShort)
                wanted.insert(1, texts::kSimIdentity);
            QCOMPARE(rig.log, wanted);
            QCOMPARE(rig.radex.lastCount(), kEarlierCpm);
            QVERIFY(rig.hints.isEmpty());
        } else {
            // The identity's answer is on the line as the device sends it in these rows.
            QCOMPARE(rig.log,
                     QStringList({texts::kReading, texts::kSimIdentity, texts::kCollected + text}));
            QCOMPARE(rig.radex.lastCount(), Count(text.toInt()));
            QCOMPARE(rig.hints.size(), 1);
        }

        // Whatever the line left behind goes with the close: a sound device next reads its own.
        rig.sim->setNoise({}, 0);
        rig.sim->setMode(Mode::Normal);
        rig.sim->setEveryAnswer({});
        rig.sim->setCountAnswer({});
        rig.sim->clearRecords();
        rig.sim->setCpm(31);
        QCOMPARE(rig.cycle(), QStringLiteral("31"));
        QCOMPARE(rig.framesSent(), cycleFrames());
    }

    // The hint names the selected entry as it is, or nothing; it has three CR LF lines.
    void trayHint() {
        CycleRig rig;
        rig.sim->setCpm(25);
        rig.selected = QString();
        const QDateTime before = QDateTime::currentDateTime();
        QCOMPARE(rig.cycle(), QStringLiteral("25"));
        const QDateTime after = QDateTime::currentDateTime();
        QCOMPARE(rig.hints.size(), 1);
        QCOMPARE(rig.hints[0].split(QStringLiteral("\r\n")).size(), 3);
        QVERIFY2(hintMatches(rig.hints[0], QString(), "25", before, after),
                 qPrintable(rig.hints[0]));
    }

    // The answer to the reading exchange's StartRequest comes after its read, then the
    // count's answer: the second read holds both, and the count comes from the count's answer.
    void lateStartAnswerLiesBeforeTheCount() {
        CycleRig rig;
        rig.sim->setCpm(1234);
        rig.sim->setFrameRule(5, Mode::Late, 300);
        rig.sim->setFrameRule(6, Mode::Late, 100);
        QCOMPARE(rig.cycle(), QStringLiteral("1234"));
        QCOMPARE(rig.radex.lastCount(), 1234);

        const auto frames = rig.sim->frames();
        const auto answers = rig.sim->answers();
        QCOMPARE(answers.size(), std::size_t(6));
        QCOMPARE(answers[4].frameNo, 5);
        QCOMPARE(answers[5].frameNo, 6);
        // The set-up holds: the StartRequest answer (the identity, longer than one read) came
        // after the write of the CountRequest, so the count's answer lies behind it.
        QVERIFY(answers[4].at > frames[5].at);
        QVERIFY(answers[4].bytes.size() + answers[5].bytes.size() > 64);
    }

    // Answers to the wake-up requests are thrown away, whatever they are.
    void wakeUpAnswersAreIgnored_data() {
        QTest::addColumn<Mode>("mode");
        QTest::newRow("silent") << Mode::Silent;
        QTest::newRow("garbage") << Mode::Garbage;
        QTest::newRow("more than 64 bytes") << Mode::Long;
    }
    void wakeUpAnswersAreIgnored() {
        QFETCH(Mode, mode);
        CycleRig rig;
        rig.sim->setCpm(77);
        for (int frame = 1; frame <= 4; ++frame)
            rig.sim->setFrameRule(frame, mode, 120);
        QCOMPARE(rig.cycle(), QStringLiteral("77"));
        QCOMPARE(rig.log,
                 QStringList({texts::kReading, texts::kSimIdentity, texts::kCollected + "77"}));
        QCOMPARE(rig.radex.lastCount(), 77);
    }

    // The simulator's varied counts: Poisson around the mean (its variance is its mean, which a
    // fixed count or a uniform spread fails), a drifting mean spreads them wider, and a seed
    // gives its counts again.
    void variedCountsAreDrawnAroundTheMean_data() {
        QTest::addColumn<double>("mean");
        QTest::addColumn<double>("drift");
        QTest::newRow("steady 100 CPM") << 100.0 << 0.0;
        QTest::newRow("steady 20 CPM") << 20.0 << 0.0;
        QTest::newRow("25 CPM drifting") << 25.0 << 2.0;
    }
    void variedCountsAreDrawnAroundTheMean() {
        QFETCH(double, mean);
        QFETCH(double, drift);
        constexpr int kDraws = 4000;
        radexsim::CountSource source(mean, drift, 7);
        radexsim::CountSource again(mean, drift, 7);
        radexsim::CountSource other(mean, drift, 8);
        double sum = 0, squares = 0;
        int differ = 0;
        for (int i = 0; i < kDraws; ++i) {
            const double c = source.next();
            QCOMPARE(again.next(), std::uint32_t(c));
            differ += other.next() != std::uint32_t(c);
            sum += c;
            squares += c * c;
        }
        const double m = sum / kDraws;
        const double variance = squares / kDraws - m * m;
        QVERIFY(differ > kDraws / 2);
        if (drift == 0) {
            // Five standard errors of the mean and about six of the variance.
            QVERIFY2(std::abs(m - mean) < 5 * std::sqrt(mean / kDraws),
                     qPrintable(QString::number(m)));
            QVERIFY2(std::abs(variance / mean - 1) < 0.15, qPrintable(QString::number(variance)));
        } else {
            QVERIFY2(std::abs(m - mean) < mean * 0.3, qPrintable(QString::number(m)));
            QVERIFY2(variance > 1.3 * mean, qPrintable(QString::number(variance)));
        }
    }

    // Through the real cycle: each reading's dose rate is the one for its count, and the dose
    // grows by that rate over the time between answers. A count this high makes a second's
    // dose big enough to measure.
    void variedCountsComeWithTheirDose() {
        CycleRig rig;
        rig.sim->setDose(0, 5000);
        rig.sim->setVaried(100000, 0, 3);
        std::vector<Reading> made;
        for (int i = 0; i < 3; ++i) {
            const ReadingOutcome outcome = rig.radex.read();
            QVERIFY(outcome.made);
            made.push_back(*outcome.made);
        }
        QVERIFY(made[0].cpm != made[1].cpm || made[1].cpm != made[2].cpm);
        for (const Reading& r : made) {
            QCOMPARE(r.doseRateCentiMicroSvPerHour,
                     std::optional<quint32>(radexsim::doseRateFor(quint32(r.cpm))));
            QVERIFY(std::abs(r.cpm - 100000) < 2000);
        }
        QVERIFY(*made[0].doseCentiMicroSv >= 5000);
        for (size_t i = 1; i < made.size(); ++i) {
            const double hours = made[i - 1].utc.msecsTo(made[i].utc) / 3600000.0;
            const double expected = *made[i].doseRateCentiMicroSvPerHour * hours;
            const double grown = double(*made[i].doseCentiMicroSv) - *made[i - 1].doseCentiMicroSv;
            QVERIFY2(std::abs(grown - expected) < 0.2 * expected + 2,
                     qPrintable(QStringLiteral("%1 against %2").arg(grown).arg(expected)));
        }
    }
};

QTEST_GUILESS_MAIN(TestReadingCycleCounts)
#include "tst_readingcycle_counts.moc"
