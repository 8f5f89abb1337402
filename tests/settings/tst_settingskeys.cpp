// The four keys of MAIN as each read site sees them.
#include "filefixture.h"
#include "platform/settingsfile/inifile.h"
#include "settings/settingskeys.h"
#include <QTemporaryDir>
#include <QTest>

class TestSettingsKeys : public QObject {
    Q_OBJECT

    QTemporaryDir dir_;
    QString path() const { return dir_.filePath(QStringLiteral("config.cfg")); }

private slots:
    void init() { QFile::remove(path()); }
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
        QVERIFY(putFile(path(), content));
    const platform::IniFile ini(path());
    QCOMPARE(settings::readPort(ini), port);
    QCOMPARE(settings::readUser(ini), user);
    QCOMPARE(settings::readIntervalAtSwitch(ini), atSwitch);
    QCOMPARE(settings::readIntervalAtDialog(ini), atDialog);
    if (!exists)
        QVERIFY(!QFile::exists(path())); // reads never make the file
}

void TestSettingsKeys::dialogCloseDecidesTheSwitchPeriod() {
    platform::IniFile ini(path());
    QCOMPARE(settings::readIntervalAtSwitch(ini), 30);
    settings::writeInterval(ini, settings::readIntervalAtDialog(ini)); // closed without a move
    QCOMPARE(settings::readIntervalAtSwitch(ini), 60);
}

void TestSettingsKeys::writesUseTheirKeys() {
    QVERIFY(putFile(path(), "[main]\r\nport=COM1\r\nUser=al\r\n"));
    platform::IniFile ini(path());
    settings::writePort(ini, QStringLiteral("COM2"));
    settings::writeUser(ini, QStringLiteral("bob"));
    settings::writeInterval(ini, 600);
    QCOMPARE(fileBytes(path()).value_or(""), "[main]\r\nport=COM2\r\nUser=bob\r\ninterval=600\r\n");
}

QTEST_GUILESS_MAIN(TestSettingsKeys)
#include "tst_settingskeys.moc"
