// The stored password under the key file holder: never in the clear, and back as it was.
#include "filefixture.h"
#include "platform/secrets/dataprotection.h"
#include "platform/secrets/keyholder.h"
#include "platform/settingsfile/inifile.h"
#include "settings/settingskeys.h"
#include <QElapsedTimer>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QTest>
#include <sys/stat.h>

using platform::IniFile;

namespace {

mode_t modeOf(const std::string& path) {
    struct stat st {};
    return stat(path.c_str(), &st) == 0 ? st.st_mode & 07777 : 0;
}

} // namespace

class TestPassword : public QObject {
    Q_OBJECT

    QTemporaryDir dir_;
    QString iniPath() const { return dir_.filePath(QStringLiteral("config.cfg")); }
    std::string keyFolder() const { return QFile::encodeName(dir_.filePath("keys")).toStdString(); }
    void useKeyFile(const std::string& folder) {
        platform::setKeyHolderSetup({platform::KeyHolders::KeyFileOnly, folder, 0});
    }

private slots:
    void init() {
        QFile::remove(iniPath());
        useKeyFile(keyFolder());
    }

    void roundTripNeverStoresClearText_data();
    void roundTripNeverStoresClearText();
    void sameTextProtectsDifferentlyEachTime();
    void clearValueIsAcceptedAndProtectedAtNextWrite();
    void missingAndEmptyValues();
    void valueThatCannotBeTurnedBackReadsEmpty_data();
    void valueThatCannotBeTurnedBackReadsEmpty();
    void keyFileIsPrivateAndKeptAcrossStarts();
    void defaultKeyFolderIsTheUsersDataFolder();
    void noBusFallsBackToKeyFileWithinTheWait();
    void noPlaceForTheKeyRefusesTheWrite();
};

void TestPassword::roundTripNeverStoresClearText_data() {
    QTest::addColumn<QString>("password");
    QTest::newRow("ascii") << QStringLiteral("hunter2-secret");
    QTest::newRow("INI characters") << QStringLiteral("a=b;[MAIN]#x ");
    QTest::newRow("non-ASCII") << QString::fromUtf8("пароль-ü€😀");
    QTest::newRow("long") << QString(600, u'q');
    QTest::newRow("empty") << QString();
}

void TestPassword::roundTripNeverStoresClearText() {
    QFETCH(QString, password);
    IniFile ini(iniPath());
    settings::writePassword(ini, password);
    const QByteArray bytes = fileBytes(iniPath()).value_or("");
    QVERIFY(bytes.startsWith("[MAIN]\npwd=HXS1:"));
    if (!password.isEmpty())
        QVERIFY(!bytes.contains(password.toUtf8()));
    useKeyFile(keyFolder()); // a new start: the key comes from the file again
    QCOMPARE(settings::readPassword(ini), password);
}

void TestPassword::sameTextProtectsDifferentlyEachTime() {
    const std::string a = platform::protectText("same");
    const std::string b = platform::protectText("same");
    QVERIFY(a != b); // a fresh nonce each time
    QCOMPARE(platform::unprotectText(a).value_or(""), "same");
    QCOMPARE(platform::unprotectText(b).value_or(""), "same");
}

void TestPassword::clearValueIsAcceptedAndProtectedAtNextWrite() {
    QVERIFY(putFile(iniPath(), "[MAIN]\r\nuser=al\r\npwd=hunter2\r\ninterval=60\r\n"));
    IniFile ini(iniPath());
    const QString read = settings::readPassword(ini);
    QCOMPARE(read, "hunter2");
    settings::writePassword(ini, read);
    const QByteArray bytes = fileBytes(iniPath()).value_or("");
    QVERIFY(!bytes.contains("hunter2"));
    QVERIFY(bytes.startsWith("[MAIN]\r\nuser=al\r\npwd=HXS1:"));
    QVERIFY(bytes.endsWith("\r\ninterval=60\r\n"));
    QCOMPARE(settings::readPassword(ini), "hunter2");
}

void TestPassword::missingAndEmptyValues() {
    IniFile ini(iniPath());
    QCOMPARE(settings::readPassword(ini), "password");
    QVERIFY(putFile(iniPath(), "[MAIN]\npwd=\n"));
    QCOMPARE(settings::readPassword(ini), "");
}

void TestPassword::valueThatCannotBeTurnedBackReadsEmpty_data() {
    QTest::addColumn<QString>("stored");
    // Protected under a key that this user does not have.
    useKeyFile(QFile::encodeName(dir_.filePath("other-user")).toStdString());
    const std::string foreignKey = platform::protectText("their secret");
    std::string tampered = platform::protectText("my secret");
    tampered[tampered.size() / 2] = tampered[tampered.size() / 2] == 'A' ? 'B' : 'A';
    useKeyFile(keyFolder());
    const std::string mine = platform::protectText("0123456789");

    QTest::newRow("another key") << QString::fromStdString(foreignKey);
    QTest::newRow("one character changed") << QString::fromStdString(tampered);
    QTest::newRow("truncated") << QString::fromStdString(mine.substr(0, mine.size() - 8));
    QTest::newRow("too short for nonce and tag") << QStringLiteral("HXS1:AAAAAAAAAAAAAAAA");
    QTest::newRow("not base64") << QStringLiteral("HXS1:!!not*base64!!");
    QTest::newRow("prefix only") << QStringLiteral("HXS1:");
    QTest::newRow("the Windows form") << QStringLiteral("HXW1:AQAAANCMnd8BFdERjHoAwE/Cl+sBAAAA");
}

void TestPassword::valueThatCannotBeTurnedBackReadsEmpty() {
    QFETCH(QString, stored);
    QVERIFY(putFile(iniPath(), "[MAIN]\npwd=" + stored.toLatin1() + "\n"));
    IniFile ini(iniPath());
    useKeyFile(keyFolder());
    QCOMPARE(settings::readPassword(ini), QString(""));
}

void TestPassword::keyFileIsPrivateAndKeptAcrossStarts() {
    const std::string folder = QFile::encodeName(dir_.filePath("fresh/deeper")).toStdString();
    useKeyFile(folder);
    const std::string path = platform::keyFilePath();
    const std::string stored = platform::protectText("kept");
    QCOMPARE(modeOf(path), mode_t(0600));
    QCOMPARE(modeOf(folder), mode_t(0700));
    QCOMPARE(QFileInfo(QString::fromStdString(path)).size(), 32);
    const QByteArray keyBytes = fileBytes(QString::fromStdString(path)).value_or("");
    useKeyFile(folder);
    QCOMPARE(platform::unprotectText(stored).value_or(""), "kept");
    platform::protectText("again");
    QCOMPARE(fileBytes(QString::fromStdString(path)).value_or(""), keyBytes); // never replaced
}

void TestPassword::defaultKeyFolderIsTheUsersDataFolder() {
    const QByteArray data = QFile::encodeName(dir_.filePath(QStringLiteral("xdg-data")));
    const QByteArray before = qgetenv("XDG_DATA_HOME");
    qputenv("XDG_DATA_HOME", data);
    platform::setKeyHolderSetup({platform::KeyHolders::KeyFileOnly, {}, 0});
    const std::string path = platform::keyFilePath();
    const std::string stored = platform::protectText("default place");
    qputenv("XDG_DATA_HOME", before);
    QCOMPARE(QString::fromStdString(path),
             QString::fromLocal8Bit(data) + "/halvex-radex/password.key");
    QCOMPARE(modeOf(path), mode_t(0600));
    QCOMPARE(modeOf(data.toStdString() + "/halvex-radex"), mode_t(0700));
    QCOMPARE(platform::unprotectText(stored).value_or(""), "default place");
}

void TestPassword::noBusFallsBackToKeyFileWithinTheWait() {
    // The test runs with a session bus address that leads nowhere.
    const std::string folder = QFile::encodeName(dir_.filePath("nobus")).toStdString();
    platform::setKeyHolderSetup({platform::KeyHolders::SecretServiceThenFile, folder, 3000});
    QElapsedTimer clock;
    clock.start();
    IniFile ini(iniPath());
    settings::writePassword(ini, QStringLiteral("offline"));
    QVERIFY2(clock.elapsed() < 3500, qPrintable(QString::number(clock.elapsed())));
    QVERIFY(QFile::exists(QString::fromStdString(platform::keyFilePath())));
    platform::setKeyHolderSetup({platform::KeyHolders::SecretServiceThenFile, folder, 3000});
    QCOMPARE(settings::readPassword(ini), "offline");
}

void TestPassword::noPlaceForTheKeyRefusesTheWrite() {
    // A plain file stands where the key folder would be made.
    const QString blocker = dir_.filePath(QStringLiteral("blocker"));
    QVERIFY(putFile(blocker, "x"));
    useKeyFile(QFile::encodeName(blocker + "/keys").toStdString());
    QVERIFY(putFile(iniPath(), "[MAIN]\npwd=old\n"));
    IniFile ini(iniPath());
    try {
        settings::writePassword(ini, QStringLiteral("new-secret"));
        QFAIL("the write was not refused");
    } catch (const platform::SettingsWriteError& e) {
        QCOMPARE(e.message(), "Unable to write to " + iniPath());
    }
    QCOMPARE(fileBytes(iniPath()).value_or(""), "[MAIN]\npwd=old\n");
}

QTEST_GUILESS_MAIN(TestPassword)
#include "tst_password.moc"
