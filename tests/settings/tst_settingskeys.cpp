// The four keys of MAIN as each read site sees them.
#include "filefixture.h"
#include "platform/inifile.h"
#include "settings/settingskeys.h"
#include <QTemporaryDir>
#include <QTest>

class TestSettingsKeys : public QObject {
    Q_OBJECT

    QTemporaryDir dir_;
    QString Path() const { return dir_.filePath(QStringLiteral("config.cfg")); }

private slots:
    void init() { QFile::remove(Path()); }
    void readSites_data();
    void readSites();
    void dialogCloseDecidesTheSwitchPeriod();
    void writesUseTheirKeys();
};

void TestSettingsKeys::readSites_data() {
    QTest::addColumn<bool>("exists");
    QTest::addColumn<QByteArray>("content");
    QTest::addColumn<QString>("port");
    QTest::addColumn<QString>("user");
    QTest::addColumn<int>("atSwitch");
    QTest::addColumn<int>("atDialog");

    QTest::newRow("no file") << false << QByteArray() << "COM1"
                             << "user_name" << 30 << 60;
    QTest::newRow("all set") << true
                             << QByteArray("[MAIN]\nPORT=COM4\nuser=al\npwd=x\ninterval=120\n")
                             << "COM4"
                             << "al" << 120 << 120;
    QTest::newRow("other letter case")
        << true << QByteArray("[Main]\r\nport=COM5\r\nUSER=bo\r\nInterval=0x3C\r\n") << "COM5"
        << "bo" << 60 << 60;
    QTest::newRow("interval not a number") << true << QByteArray("[MAIN]\ninterval=abc\n") << "COM1"
                                           << "user_name" << 30 << 60;
    QTest::newRow("empty values") << true << QByteArray("[MAIN]\nPORT=\nuser=\ninterval=\n") << ""
                                  << "" << 30 << 60;
    QTest::newRow("keys in another section only")
        << true << QByteArray("[OTHER]\nPORT=COM9\nuser=zz\ninterval=90\n") << "COM1"
        << "user_name" << 30 << 60;
}

void TestSettingsKeys::readSites() {
    QFETCH(bool, exists);
    QFETCH(QByteArray, content);
    QFETCH(QString, port);
    QFETCH(QString, user);
    QFETCH(int, atSwitch);
    QFETCH(int, atDialog);
    if (exists)
        QVERIFY(PutFile(Path(), content));
    const platform::IniFile ini(Path());
    QCOMPARE(settings::ReadPort(ini), port);
    QCOMPARE(settings::ReadUser(ini), user);
    QCOMPARE(settings::ReadIntervalAtSwitch(ini), atSwitch);
    QCOMPARE(settings::ReadIntervalAtDialog(ini), atDialog);
    if (!exists)
        QVERIFY(!QFile::exists(Path())); // reads never make the file
}

void TestSettingsKeys::dialogCloseDecidesTheSwitchPeriod() {
    platform::IniFile ini(Path());
    QCOMPARE(settings::ReadIntervalAtSwitch(ini), 30);
    settings::WriteInterval(ini, settings::ReadIntervalAtDialog(ini)); // closed without a move
    QCOMPARE(settings::ReadIntervalAtSwitch(ini), 60);
}

void TestSettingsKeys::writesUseTheirKeys() {
    QVERIFY(PutFile(Path(), "[main]\r\nport=COM1\r\nUser=al\r\n"));
    platform::IniFile ini(Path());
    settings::WritePort(ini, QStringLiteral("COM2"));
    settings::WriteUser(ini, QStringLiteral("bob"));
    settings::WriteInterval(ini, 600);
    QCOMPARE(FileBytes(Path()).value_or(""), "[main]\r\nport=COM2\r\nUser=bob\r\ninterval=600\r\n");
}

QTEST_GUILESS_MAIN(TestSettingsKeys)
#include "tst_settingskeys.moc"
