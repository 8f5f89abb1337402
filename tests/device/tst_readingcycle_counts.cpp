// Reading cycles that get an answer: the count text, the log, CPM, the tray hint, the port.
#include "cyclerig.h"
#include "tests/support/programtexts.h"

#include <QTest>

using radexsim::Mode;

Q_DECLARE_METATYPE(radexsim::Mode)

namespace {
constexpr Count kEarlierCpm = 7;
} // namespace

class TestReadingCycleCounts : public QObject {
    Q_OBJECT
private slots:
    // answer: the exact answer to the count request, or empty for the device's own answer
    // with the count cpm.
    void countIsDecoded_data() {
        QTest::addColumn<quint32>("cpm");
        QTest::addColumn<QByteArray>("answer");
        QTest::addColumn<QString>("text");
        QTest::addColumn<bool>("fits");

        QTest::newRow("0") << 0u << QByteArray() << "0" << true;
        QTest::newRow("42") << 42u << QByteArray() << "42" << true;
        QTest::newRow("2147483647") << 2147483647u << QByteArray() << "2147483647" << true;
        QTest::newRow("2147483648") << 2147483648u << QByteArray() << "2147483648" << false;
        QTest::newRow("4294967295") << 4294967295u << QByteArray() << "4294967295" << false;

        QTest::newRow("4 bytes") << 0u << QByteArray("05 00 00 00") << "5" << true;
        QTest::newRow("5 bytes") << 0u << QByteArray("05 00 00 00 09") << "5" << true;
        QTest::newRow("6 bytes") << 0u << QByteArray("2A 00 00 00 AB CD") << "42" << true;
        // Of 70 bytes the read takes 64; the count is the field before the last two of those.
        QByteArray seventy;
        for (int i = 0; i < 58; ++i)
            seventy += "EE ";
        seventy += "10 27 00 00 AA BB " // bytes 58..63: count 10000
                   "FF FF FF FF 00 00"; // bytes 64..69: never read
        QTest::newRow("70 bytes") << 0u << seventy << "10000" << true;
        QTest::newRow("wrong header and checks")
            << 0u
            << QByteArray("00 11 22 33 44 55 66 77 88 99 AA BB 00 08 00 00 0C 00 00 00 "
                          "11 00 00 00 22 00 00 00 2A 00 00 00 00 00")
            << "42" << true;
    }
    void countIsDecoded() {
        QFETCH(quint32, cpm);
        QFETCH(QByteArray, answer);
        QFETCH(QString, text);
        QFETCH(bool, fits);
        CycleRig rig;
        rig.sim->setCpm(cpm);
        rig.sim->setCountAnswer(hex(answer.constData()));
        lastCount = kEarlierCpm;

        const QDateTime before = QDateTime::currentDateTime();
        QCOMPARE(rig.cycle(), text);
        const QDateTime after = QDateTime::currentDateTime();

        QStringList expected{texts::kReading, texts::kCollected + text};
        if (!fits)
            expected << texts::kMismatch;
        QCOMPARE(rig.log, expected);
        QCOMPARE(lastCount, fits ? Count(text.toLongLong()) : kEarlierCpm);
        QVERIFY(!rig.port.isOpen());
        QCOMPARE(rig.hints.size(), 1);
        QVERIFY2(hintMatches(rig.hints[0], "COM3", text, before, after), qPrintable(rig.hints[0]));
        QCOMPARE(rig.sim->frameCount(), std::size_t(6));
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
    // count's answer: the second read holds both, and the count comes from the end.
    void lateStartAnswerLiesBeforeTheCount() {
        CycleRig rig;
        rig.sim->setCpm(1234);
        rig.sim->setFrameRule(5, Mode::Late, 300);
        rig.sim->setFrameRule(6, Mode::Late, 100);
        QCOMPARE(rig.cycle(), QStringLiteral("1234"));
        QCOMPARE(lastCount, 1234);

        const auto frames = rig.sim->frames();
        const auto answers = rig.sim->answers();
        QCOMPARE(answers.size(), std::size_t(6));
        QCOMPARE(answers[4].frameNo, 5);
        QCOMPARE(answers[5].frameNo, 6);
        // The set-up holds: the StartRequest answer came after the write of the CountRequest.
        QVERIFY(answers[4].at > frames[5].at);
        QVERIFY(answers[4].bytes.size() + answers[5].bytes.size() <= 64);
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
        QCOMPARE(rig.log, QStringList({texts::kReading, texts::kCollected + "77"}));
        QCOMPARE(lastCount, 77);
    }
};

QTEST_GUILESS_MAIN(TestReadingCycleCounts)
#include "tst_readingcycle_counts.moc"
