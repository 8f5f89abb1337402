// A Secret Service that takes calls and never answers must not hang the program: the wait is
// bounded and the key goes to the key file.
#include "platform/secrets/dataprotection.h"
#include "platform/secrets/keyholder.h"
#include <QElapsedTimer>
#include <QFileInfo>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

class TestPasswordSilentService : public QObject {
    Q_OBJECT

    QTemporaryDir dir_;
    QProcess bus_;
    QProcess service_;

private slots:
    void initTestCase();
    void cleanupTestCase();
    void waitIsBoundedAndKeyFileTakesOver();
};

void TestPasswordSilentService::initTestCase() {
    if (QStandardPaths::findExecutable(QStringLiteral("dbus-daemon")).isEmpty())
        QSKIP("no dbus-daemon to run a private bus");
    bus_.start(QStringLiteral("dbus-daemon"),
               {QStringLiteral("--session"), QStringLiteral("--nofork"),
                QStringLiteral("--print-address=1")});
    QVERIFY(bus_.waitForStarted());
    QTRY_VERIFY(bus_.canReadLine() || (bus_.waitForReadyRead(100) && bus_.canReadLine()));
    const QByteArray address = bus_.readLine().trimmed();
    QVERIFY(!address.isEmpty());
    qputenv("DBUS_SESSION_BUS_ADDRESS", address);

    service_.setProcessEnvironment(QProcessEnvironment::systemEnvironment());
    service_.start(QStringLiteral(SILENT_SECRET_SERVICE), {});
    QVERIFY(service_.waitForStarted());
    QTRY_VERIFY(service_.canReadLine() ||
                (service_.waitForReadyRead(100) && service_.canReadLine()));
    QCOMPARE(service_.readLine().trimmed(), "ready");
}

void TestPasswordSilentService::cleanupTestCase() {
    for (QProcess* process : {&service_, &bus_}) {
        process->kill();
        process->waitForFinished();
    }
}

void TestPasswordSilentService::waitIsBoundedAndKeyFileTakesOver() {
    const std::string folder = QFile::encodeName(dir_.filePath("keys")).toStdString();
    platform::setKeyHolderSetup({platform::KeyHolders::SecretServiceThenFile, folder, 1500});
    QElapsedTimer clock;
    clock.start();
    const std::string stored = platform::protectText("still works");
    const qint64 first = clock.restart();
    QVERIFY2(first >= 1400 && first < 4000, qPrintable(QString::number(first)));
    QVERIFY(QFileInfo::exists(QString::fromStdString(platform::keyFilePath())));
    // The keyring is not waited for again at the next keystroke.
    platform::protectText("next keystroke");
    QVERIFY2(clock.elapsed() < 500, qPrintable(QString::number(clock.elapsed())));
    QCOMPARE(platform::unprotectText(stored).value_or(""), "still works");
}

QTEST_GUILESS_MAIN(TestPasswordSilentService)
#include "tst_password_silentservice.moc"
