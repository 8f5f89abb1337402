#include "platform/settingsfile/inifile.h"
#include "settings/alarmsettings.h"
#include <QFile>
#include <QTemporaryDir>
#include <QtTest>

using settings::AlarmSettings;

class TestAlarmSettings : public QObject {
    Q_OBJECT
private slots:
    void read_data();
    void read();
    void writtenReadsBack();
};

void TestAlarmSettings::read_data() {
    QTest::addColumn<QByteArray>("section");
    // silent,unconfirmed,frozen,threshold,clear,readings,command ("-" for none)
    QTest::addColumn<QString>("expected");
    QTest::newRow("no section: defaults") << QByteArray() << "3,6,20,-,-,3,";
    QTest::newRow("all set") << QByteArray("silent_periods=5\nunconfirmed_periods=10\n"
                                           "frozen_readings=40\nthreshold=0.5\n"
                                           "threshold_clear=0.3\nthreshold_readings=2\n"
                                           "command=/usr/local/bin/tell \"dose high\"\n")
                             << "5,10,40,0.5,0.3,2,/usr/local/bin/tell \"dose high\"";
    QTest::newRow("empty values") << QByteArray("silent_periods=\nthreshold=\ncommand=\n")
                                  << "3,6,20,-,-,3,";
    QTest::newRow("not numbers keep defaults")
        << QByteArray("silent_periods=three\nthreshold=0,5\nthreshold_clear=nan\n")
        << "3,6,20,-,-,3,";
    QTest::newRow("zero turns a check off, negative too")
        << QByteArray("silent_periods=0\nunconfirmed_periods=-4\nthreshold_readings=0\n")
        << "0,0,20,-,-,1,";
    QTest::newRow("negative level is none") << QByteArray("threshold=-1\n") << "3,6,20,-,-,3,";
}

void TestAlarmSettings::read() {
    QFETCH(QByteArray, section);
    QFETCH(QString, expected);
    QTemporaryDir dir;
    const QString path = dir.filePath("config.cfg");
    QFile f(path);
    QVERIFY(f.open(QIODevice::WriteOnly));
    f.write("[MAIN]\nPORT=/dev/ttyUSB0\n");
    if (!section.isEmpty())
        f.write("[ALARMS]\n" + section);
    f.close();
    const AlarmSettings a = settings::readAlarmSettings(platform::IniFile(path));
    auto level = [](const std::optional<double>& v) {
        return v ? QString::number(*v) : QStringLiteral("-");
    };
    QCOMPARE(QStringList({QString::number(a.silentPeriods), QString::number(a.unconfirmedPeriods),
                          QString::number(a.frozenReadings), level(a.threshold),
                          level(a.thresholdClear), QString::number(a.thresholdReadings), a.command})
                 .join(','),
             expected);
}

void TestAlarmSettings::writtenReadsBack() {
    QTemporaryDir dir;
    platform::IniFile ini(dir.filePath("config.cfg"));
    ini.writeString("MAIN", "PORT", "COM3");
    AlarmSettings a;
    a.silentPeriods = 4;
    a.threshold = 1.25;
    a.command = "notify \"a b\"";
    settings::writeAlarmSettings(ini, a);
    const AlarmSettings b = settings::readAlarmSettings(ini);
    QCOMPARE(b.silentPeriods, 4);
    QCOMPARE(b.threshold.value_or(-1), 1.25);
    QVERIFY(!b.thresholdClear);
    QCOMPARE(b.command, a.command);
    QCOMPARE(ini.readString("MAIN", "PORT", ""), QStringLiteral("COM3"));
}

QTEST_GUILESS_MAIN(TestAlarmSettings)
#include "tst_alarmsettings.moc"
