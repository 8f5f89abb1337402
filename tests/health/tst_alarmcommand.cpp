#include "common/addlog.h"
#include "service/health/alarmcommand.h"
#include <QFile>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QtTest>

using namespace health;

class TestAlarmCommand : public QObject {
    Q_OBJECT
private slots:
    void init();
    void cleanup() { setLogSink({}); }
    void split_data();
    void split();
    void argumentsAndEnvironment();
    void noReadingGivesEmptyValues();
    void timeLimitKills();
    void oneAtATimeInOrder();
    void failuresAreLoggedAndTheNextRuns();

private:
    // An executable script in the test's folder; its text runs under /bin/sh by its #! line.
    QString script(const QString& name, const QString& body);
    QString readOut(const QString& name);
    std::unique_ptr<QTemporaryDir> dir_;
    QStringList log_;
};

void TestAlarmCommand::init() {
    dir_ = std::make_unique<QTemporaryDir>();
    QVERIFY(dir_->isValid());
    log_.clear();
    setLogSink([this](const QString& line) { log_ << line; });
}

QString TestAlarmCommand::script(const QString& name, const QString& body) {
    const QString path = dir_->filePath(name);
    QFile f(path);
    if (!f.open(QIODevice::WriteOnly))
        return {};
    f.write("#!/bin/sh\n" + body.toUtf8() + "\n");
    f.close();
    f.setPermissions(f.permissions() | QFileDevice::ExeOwner);
    return path;
}

QString TestAlarmCommand::readOut(const QString& name) {
    QFile f(dir_->filePath(name));
    return f.open(QIODevice::ReadOnly) ? QString::fromUtf8(f.readAll()) : QString();
}

void TestAlarmCommand::split_data() {
    QTest::addColumn<QString>("text");
    QTest::addColumn<QStringList>("words");
    QTest::newRow("blanks") << "a  b\tc " << QStringList{"a", "b", "c"};
    QTest::newRow("quoted blank") << R"(/bin/notify "dose high" now)"
                                  << QStringList{"/bin/notify", "dose high", "now"};
    QTest::newRow("quotes inside a word") << R"(a"b c"d e)" << QStringList{"ab cd", "e"};
    QTest::newRow("empty quoted word") << R"(cmd "" x)" << QStringList{"cmd", "", "x"};
    QTest::newRow("nothing expanded")
        << "cmd $HOME `id` *;rm -rf ~ | x"
        << QStringList{"cmd", "$HOME", "`id`", "*;rm", "-rf", "~", "|", "x"};
    QTest::newRow("backslash is a letter")
        << R"(c:\tools\a.exe "x\")" << QStringList{R"(c:\tools\a.exe)", R"(x\)"};
    QTest::newRow("unterminated quote") << R"(cmd "a b)" << QStringList{"cmd", "a b"};
    QTest::newRow("empty") << "   " << QStringList{};
}

void TestAlarmCommand::split() {
    QFETCH(QString, text);
    QFETCH(QStringList, words);
    QCOMPARE(splitCommandLine(text), words);
}

void TestAlarmCommand::argumentsAndEnvironment() {
    const QString cmd = script("tell", R"(out="$(dirname "$0")/out"
printf '%s|%s|%s|%s|%s\n' "$HALVEX_ALARM" "$HALVEX_ALARM_STATE" "$HALVEX_CPM" "$HALVEX_DOSE_RATE" "$#" >>"$out"
for a in "$@"; do printf '<%s>' "$a" >>"$out"; done
echo >>"$out")");
    AlarmCommand c;
    c.setCommandLine(QStringLiteral("\"%1\" \"two words\" $HOME ';' \"\"").arg(cmd));
    QSignalSpy done(&c, &AlarmCommand::finished);
    Reading r;
    r.cpm = 812;
    r.doseRateCentiMicroSvPerHour = 536;
    c.onChanged(Check::Threshold, true, r);
    QVERIFY(done.wait(5000));
    QCOMPARE(done[0][0].toInt(), 0);
    QCOMPARE(readOut("out"),
             QStringLiteral("threshold|raised|812|5.36|4\n<two words><$HOME><';'><>\n"));
    QVERIFY(log_.join('\n').contains("exit status 0"));
}

void TestAlarmCommand::noReadingGivesEmptyValues() {
    const QString cmd = script(
        "tell",
        R"(printf '%s|%s|%s|%s' "$HALVEX_ALARM" "$HALVEX_ALARM_STATE" "${HALVEX_CPM-unset}" "${HALVEX_DOSE_RATE-unset}" >"$(dirname "$0")/out")");
    AlarmCommand c;
    c.setCommandLine(cmd);
    QSignalSpy done(&c, &AlarmCommand::finished);
    c.onChanged(Check::Silent, false, std::nullopt);
    QVERIFY(done.wait(5000));
    QCOMPARE(readOut("out"), QStringLiteral("silent|cleared||"));
}

void TestAlarmCommand::timeLimitKills() {
    const QString cmd = script("hang", "exec sleep 30");
    AlarmCommand c;
    c.setCommandLine(cmd);
    c.setTimeLimitMs(300);
    QSignalSpy done(&c, &AlarmCommand::finished);
    QElapsedTimer t;
    t.start();
    c.onChanged(Check::Frozen, true, std::nullopt);
    QVERIFY(done.wait(5000));
    QVERIFY(t.elapsed() < 5000);
    QCOMPARE(done[0][0].toInt(), -1);
    QVERIFY2(log_.join('\n').contains("killed after its time limit"), qPrintable(log_.join('\n')));
    QVERIFY(!c.isRunning());
}

void TestAlarmCommand::oneAtATimeInOrder() {
    // Each run marks its start and end; an overlap would show as two starts in a row.
    const QString cmd = script("slow", R"(out="$(dirname "$0")/out"
echo "start $HALVEX_ALARM" >>"$out"
sleep 0.2
echo "end $HALVEX_ALARM" >>"$out")");
    AlarmCommand c;
    c.setCommandLine(cmd);
    QSignalSpy done(&c, &AlarmCommand::finished);
    c.onChanged(Check::Silent, true, std::nullopt);
    c.onChanged(Check::Unconfirmed, true, std::nullopt);
    c.onChanged(Check::Silent, false, std::nullopt);
    QTRY_COMPARE_WITH_TIMEOUT(done.size(), 3, 10000);
    QCOMPARE(readOut("out"), QStringLiteral("start silent\nend silent\nstart unconfirmed\n"
                                            "end unconfirmed\nstart silent\nend silent\n"));
}

void TestAlarmCommand::failuresAreLoggedAndTheNextRuns() {
    const QString failing = script("fails", "exit 3");
    AlarmCommand c;
    QSignalSpy done(&c, &AlarmCommand::finished);
    c.setCommandLine(failing);
    c.onChanged(Check::Silent, true, std::nullopt);
    QVERIFY(done.wait(5000));
    QCOMPARE(done.last()[0].toInt(), 3);
    QVERIFY(log_.join('\n').contains("fails: exit status 3"));

    c.setCommandLine(dir_->filePath("not-there"));
    c.onChanged(Check::Silent, false, std::nullopt);
    QTRY_COMPARE_WITH_TIMEOUT(done.size(), 2, 5000);
    QCOMPARE(done.last()[0].toInt(), -1);
    QVERIFY2(log_.join('\n').contains("not-there: could not start"), qPrintable(log_.join('\n')));

    c.setCommandLine(failing);
    c.onChanged(Check::Frozen, true, std::nullopt);
    QTRY_COMPARE_WITH_TIMEOUT(done.size(), 3, 5000);
    QCOMPARE(done.last()[0].toInt(), 3);
}

QTEST_GUILESS_MAIN(TestAlarmCommand)
#include "tst_alarmcommand.moc"
