// A Secret Service that takes calls and never answers must not hang the program: it is only
// ever asked in the background, the key goes to the key file, and the window starts without
// waiting and without running anything nested.
#include "common/program.h"
#include "platform/secrets/dataprotection.h"
#include "platform/secrets/keyholder.h"
#include "platform/timer/timer.h"
#include "tests/ui/uifixture.h"
#include "ui/mainwindow.h"
#include <QElapsedTimer>
#include <QFileInfo>
#include <QLineEdit>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

class TestPasswordSilentService : public QObject {
    Q_OBJECT

    QTemporaryDir dir_;
    QProcess bus_;
    QProcess service_;

private slots:
    void initTestCase();
    void cleanupTestCase();
    void keyFileTakesOverWithoutWaiting();
    void unansweredQuestionIsGivenUp();
    void windowStartsAndTakesKeystrokesWithoutWaiting_data();
    void windowStartsAndTakesKeystrokesWithoutWaiting();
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

void TestPasswordSilentService::keyFileTakesOverWithoutWaiting() {
    const std::string folder = QFile::encodeName(dir_.filePath("keys")).toStdString();
    // So long that any wait for the keyring would end the test by its timeout.
    platform::setKeyHolderSetup({platform::KeyHolders::SecretServiceThenFile, folder, 3600000});
    platform::askKeyring();
    QCOMPARE(platform::keyringState(), platform::KeyringState::Asking);
    bool queuedRan = false;
    QTimer::singleShot(0, [&queuedRan] { queuedRan = true; });
    const std::string stored = platform::protectText("still works");
    platform::protectText("next keystroke");
    QVERIFY(!queuedRan); // no event loop ran inside: nothing nested
    QCOMPARE(stored.substr(0, 5), "HXF1:");
    QVERIFY(QFileInfo::exists(QString::fromStdString(platform::keyFilePath())));
    QCOMPARE(platform::unprotectText(stored).value_or(""), "still works");
    QCOMPARE(platform::keyringState(), platform::KeyringState::Asking);
}

void TestPasswordSilentService::unansweredQuestionIsGivenUp() {
    const std::string folder = QFile::encodeName(dir_.filePath("given-up")).toStdString();
    platform::setKeyHolderSetup({platform::KeyHolders::SecretServiceThenFile, folder, 300});
    platform::askKeyring();
    QTRY_COMPARE_WITH_TIMEOUT(platform::keyringState(), platform::KeyringState::Answered, 10000);
    QVERIFY(!platform::knownKeys().service);
}

void TestPasswordSilentService::windowStartsAndTakesKeystrokesWithoutWaiting_data() {
    QTest::addColumn<bool>("keyFileHoldsTheKey");
    QTest::newRow("key file holds the key") << true;
    QTest::newRow("key only in the keyring") << false;
}

void TestPasswordSilentService::windowStartsAndTakesKeystrokesWithoutWaiting() {
    QFETCH(bool, keyFileHoldsTheKey);
    const QString tag = QString::fromLatin1(QTest::currentDataTag()).replace(' ', '-');
    const std::string folder = QFile::encodeName(dir_.filePath("window-" + tag)).toStdString();
    const std::string other = QFile::encodeName(dir_.filePath("other-" + tag)).toStdString();
    platform::setKeyHolderSetup(
        {platform::KeyHolders::KeyFileOnly, keyFileHoldsTheKey ? folder : other, 0});
    std::string stored = platform::protectText("pw");
    stored.replace(0, 5, "HXS1:"); // the form that may need either holder
    const QString config = dir_.filePath("config-" + tag + ".cfg");
    QFile file(config);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write("[MAIN]\nuser=al\npwd=" + QByteArray::fromStdString(stored) + "\n");
    file.close();

    platform::setKeyHolderSetup({platform::KeyHolders::SecretServiceThenFile, folder, 3600000});
    bool queuedRan = false;
    QTimer::singleShot(0, [&queuedRan] { queuedRan = true; });
    const auto form = WindowRig(config, {"COM1"});
    QVERIFY(!queuedRan); // the start ran nothing nested, and did not wait
    QCOMPARE(form.find<QLineEdit>("passwordEdit")->text(),
             keyFileHoldsTheKey ? QStringLiteral("pw") : QString());
    // The key file opens it: the keyring is not even asked.
    QCOMPARE(platform::keyringState(), keyFileHoldsTheKey ? platform::KeyringState::NotAsked
                                                          : platform::KeyringState::Asking);
    form.find<QLineEdit>("passwordEdit")->setFocus();
    form.find<QLineEdit>("passwordEdit")->end(false);
    QTest::keyClicks(form.find<QLineEdit>("passwordEdit"), QStringLiteral("!"));
    QVERIFY(!queuedRan);
    QVERIFY(file.open(QIODevice::ReadOnly));
    const QByteArray after = file.readAll();
    file.close();
    QVERIFY2(after.contains("pwd=HXF1:"), after.constData());
    QTRY_VERIFY(queuedRan);
}

QTEST_MAIN(TestPasswordSilentService)
#include "tst_password_silentservice.moc"
