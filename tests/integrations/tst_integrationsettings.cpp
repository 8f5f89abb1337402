// Sections MQTT and METRICS as the programs read them, the payloads they publish.
#include "platform/secrets/dataprotection.h"
#include "platform/secrets/keyholder.h"
#include "platform/settingsfile/inifile.h"
#include "service/mqtt/mqttmessages.h"
#include "settings/integrationkeys.h"
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>
#include <QTest>

class TestIntegrationSettings : public QObject {
    Q_OBJECT
    QTemporaryDir dir_;
    QString path() const { return dir_.filePath(QStringLiteral("config.cfg")); }

private slots:
    void init() { QFile::remove(path()); }
    void prefixFromPort_data();
    void prefixFromPort();
    void defaultsAndValues();
    void passwordIsProtectedLikePwd();
    void readingJson_data();
    void readingJson();
};

void TestIntegrationSettings::prefixFromPort_data() {
    QTest::addColumn<QString>("port");
    QTest::addColumn<QString>("prefix");
    QTest::newRow("device path") << "/dev/ttyUSB0"
                                 << "halvex-radex/ttyusb0";
    QTest::newRow("udev link") << "/dev/radex-one"
                               << "halvex-radex/radex-one";
    QTest::newRow("windows") << "COM3"
                             << "halvex-radex/com3";
    QTest::newRow("wildcards and spaces") << "a+b#c d"
                                          << "halvex-radex/a_b_c_d";
    QTest::newRow("empty") << ""
                           << "halvex-radex/radex";
}

void TestIntegrationSettings::prefixFromPort() {
    QFETCH(QString, port);
    QFETCH(QString, prefix);
    QCOMPARE(settings::defaultMqttPrefix(port), prefix);
}

void TestIntegrationSettings::defaultsAndValues() {
    {
        const platform::IniFile ini(path());
        const settings::MqttSettings m = settings::readMqtt(ini, QStringLiteral("ttyS0"));
        QVERIFY(!m.enabled);
        QCOMPARE(m.port, 1883);
        QCOMPARE(m.prefix, QStringLiteral("halvex-radex/ttys0"));
        QCOMPARE(m.discovery, QStringLiteral("homeassistant"));
        const settings::MetricsSettings x = settings::readMetrics(ini);
        QVERIFY(!x.enabled);
        QCOMPARE(x.address, QStringLiteral("127.0.0.1"));
        QCOMPARE(x.port, settings::kMetricsDefaultPort);
    }
    QFile f(path());
    QVERIFY(f.open(QIODevice::WriteOnly));
    f.write("[mqtt]\r\nEnabled=1\r\nhost= broker \r\nport=70000\r\nprefix=site/a/\r\ndiscovery=\r\n"
            "tls=1\r\ncafile=/ca.pem\r\n[METRICS]\r\nenabled=1\r\naddress=::1\r\nport=9999\r\n");
    f.close();
    const platform::IniFile ini(path());
    const settings::MqttSettings m = settings::readMqtt(ini, QStringLiteral("ttyS0"));
    QVERIFY(m.enabled && m.tls);
    QCOMPARE(m.host, QStringLiteral("broker"));
    QCOMPARE(m.port, 1883); // out of range: the default
    QCOMPARE(m.prefix, QStringLiteral("site/a"));
    QCOMPARE(m.discovery, QString());
    QCOMPARE(m.caFile, QStringLiteral("/ca.pem"));
    const settings::MetricsSettings x = settings::readMetrics(ini);
    QCOMPARE(x.address, QStringLiteral("::1"));
    QCOMPARE(x.port, 9999);
}

void TestIntegrationSettings::passwordIsProtectedLikePwd() {
    platform::setKeyHolderSetup(
        {platform::KeyHolders::KeyFileOnly, dir_.filePath("keys").toStdString(), 0});
    platform::IniFile ini(path());
    settings::MqttSettings m = settings::readMqtt(ini, QStringLiteral("x"));
    m.password = QStringLiteral("br0ker secret");
    settings::writeMqtt(ini, m);
    QFile f(path());
    QVERIFY(f.open(QIODevice::ReadOnly));
    const QByteArray content = f.readAll();
    QVERIFY(!content.contains("br0ker secret"));
    const QString stored = ini.readString(QStringLiteral("MQTT"), QStringLiteral("password"), {});
    QVERIFY(platform::isProtectedText(stored.toStdString()));
    QCOMPARE(settings::readMqtt(ini, QStringLiteral("x")).password, m.password);
    // Written by hand in the clear, as the station's /etc copy may be: taken as it is.
    ini.writeString(QStringLiteral("MQTT"), QStringLiteral("password"), QStringLiteral("clear"));
    QCOMPARE(settings::readMqtt(ini, QStringLiteral("x")).password, QStringLiteral("clear"));
}

void TestIntegrationSettings::readingJson_data() {
    QTest::addColumn<QVariant>("rate");
    QTest::addColumn<QVariant>("dose");
    QTest::addColumn<QByteArray>("outcome");
    QTest::addColumn<QByteArray>("json");
    QTest::newRow("all values")
        << QVariant(12u) << QVariant(34105u) << QByteArray()
        << QByteArray(
               R"({"time":"2026-12-20T07:20:49Z","cpm":21,"dose_rate_usv_h":0.12,"dose_usv":341.05})");
    QTest::newRow("no dose values")
        << QVariant() << QVariant() << QByteArray("confirmed")
        << QByteArray(
               R"({"time":"2026-12-20T07:20:49Z","cpm":21,"dose_rate_usv_h":null,"dose_usv":null,"outcome":"confirmed"})");
}

void TestIntegrationSettings::readingJson() {
    QFETCH(QVariant, rate);
    QFETCH(QVariant, dose);
    QFETCH(QByteArray, outcome);
    QFETCH(QByteArray, json);
    const auto opt = [](const QVariant& v) {
        return v.isValid() ? std::optional<quint32>(v.toUInt()) : std::nullopt;
    };
    const std::int64_t t = utcSecondsOf(2026, 12, 20, 7, 20, 49);
    const QByteArray got = mqtt::readingJson(t, 21, opt(rate), opt(dose), outcome);
    QCOMPARE(got, json);
    QJsonParseError error;
    QJsonDocument::fromJson(got, &error);
    QCOMPARE(error.error, QJsonParseError::NoError);
}

QTEST_GUILESS_MAIN(TestIntegrationSettings)
#include "tst_integrationsettings.moc"
