// The stored password under the key file holder: never in the clear, and back as it was.
#include "common/addlog.h"
#include "filefixture.h"
#include "platform/secrets/dataprotection.h"
#include "platform/secrets/keyholder.h"
#include "platform/settingsfile/inifile.h"
#include "settings/settingskeys.h"
#include "tests/support/boxrecorder.h"
#include <QDir>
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
    void valueWrittenBeforeTheHolderWasNamedStaysReadable();
    void damagedKeyFileIsSetAsideAndANewKeyMade_data();
    void damagedKeyFileIsSetAsideAndANewKeyMade();
    void keyFileReadableByOthersIsMadePrivate();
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
    QVERIFY(bytes.startsWith("[MAIN]\npwd=HXF1:")); // the holder is named: the key file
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
    QVERIFY(bytes.startsWith("[MAIN]\r\nuser=al\r\npwd=HXF1:"));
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
    } catch (const ProgramError& e) {
        // The cause is the key's place, not the settings file, which is writable.
        QCOMPARE(e.message(), "Unable to keep the password key in " + blocker +
                                  "/keys/password.key: Not a directory");
    }
    QCOMPARE(fileBytes(iniPath()).value_or(""), "[MAIN]\npwd=old\n");
}

void TestPassword::valueWrittenBeforeTheHolderWasNamedStaysReadable() {
    std::string stored = platform::protectText("from 1.01");
    QCOMPARE(stored.substr(0, 5), "HXF1:");
    stored.replace(0, 5, "HXS1:"); // the same value as earlier versions wrote it
    useKeyFile(keyFolder());
    QCOMPARE(platform::unprotectText(stored).value_or(""), "from 1.01");
}

void TestPassword::damagedKeyFileIsSetAsideAndANewKeyMade_data() {
    QTest::addColumn<QString>("damage");
    QTest::addColumn<QString>("cause");
    QTest::newRow("31 bytes") << "short"
                              << "it holds 31 bytes instead of 32";
    QTest::newRow("empty") << "empty"
                           << "it is empty";
    QTest::newRow("symbolic link") << "link"
                                   << "it is a symbolic link";
    QTest::newRow("a file where its folder should be")
        << "folder"
        << "a file stands where its folder should be";
}

void TestPassword::damagedKeyFileIsSetAsideAndANewKeyMade() {
    QFETCH(QString, damage);
    QFETCH(QString, cause);
    const QString folder = dir_.filePath("damaged-" + damage + "/halvex-radex");
    const QString keyPath = folder + "/password.key";
    QVERIFY(QDir().mkpath(damage == "folder" ? QFileInfo(folder).path() : folder));
    // A value the lost key protected.
    useKeyFile(QFile::encodeName(dir_.filePath("lost-" + damage)).toStdString());
    const QByteArray lost = QByteArray::fromStdString(platform::protectText("lost"));
    QVERIFY(putFile(iniPath(), "[MAIN]\npwd=" + lost + "\n"));

    QString damaged = keyPath; // what is set aside
    const QByteArray bytes(damage == "short" ? 31 : damage == "folder" ? 32 : 0, 'k');
    if (damage == "link") {
        const QString elsewhere = dir_.filePath("elsewhere-key");
        QVERIFY(putFile(elsewhere, QByteArray(32, 'e')));
        QVERIFY(QFile::link(elsewhere, keyPath));
    } else if (damage == "folder") {
        damaged = folder;
        QVERIFY(putFile(folder, bytes));
    } else {
        QVERIFY(putFile(keyPath, bytes));
    }
    const QString before = QFileInfo(damaged).isSymLink() ? QFileInfo(damaged).symLinkTarget()
                                                          : QString::fromLatin1(bytes.toHex());

    QStringList log;
    setLogSink([&log](const QString& line) { log << line.section(QStringLiteral(" | "), 1); });
    BoxRecorder recorder;
    const QList<BoxRequest>& boxes = recorder.boxes;
    useKeyFile(QFile::encodeName(folder).toStdString()); // a start on the damaged key
    IniFile ini(iniPath());
    const settings::StoredPassword atStart = settings::readStoredPassword(ini);
    QVERIFY(atStart.unreadable);
    QCOMPARE(log, QStringList{"[ERROR] The password key file " + keyPath +
                              " cannot be used: " + cause + "."});
    QVERIFY(boxes.isEmpty());

    settings::writePassword(ini, QStringLiteral("typed again")); // the person types it again
    setLogSink({});
    const QString aside = damaged + ".damaged";
    QCOMPARE(boxes.size(), 1);
    QCOMPARE(boxes[0].kind, BoxKind::Error);
    QCOMPARE(boxes[0].text, "The password key file " + keyPath + " could not be used (" + cause +
                                "). It was kept as " + aside + " and a new key was made.");
    // The damaged one is kept as it was, beside the new key.
    const QFileInfo kept(aside);
    QVERIFY(kept.exists() || kept.isSymLink());
    QCOMPARE(kept.isSymLink() ? kept.symLinkTarget()
                              : QString::fromLatin1(fileBytes(aside).value_or("").toHex()),
             before);
    QCOMPARE(QFileInfo(keyPath).size(), 32);
    QVERIFY(!QFileInfo(keyPath).isSymLink());
    QCOMPARE(modeOf(QFile::encodeName(keyPath).toStdString()), mode_t(0600));

    useKeyFile(QFile::encodeName(folder).toStdString()); // the next start
    QCOMPARE(settings::readPassword(ini), "typed again");
}

void TestPassword::keyFileReadableByOthersIsMadePrivate() {
    IniFile ini(iniPath());
    settings::writePassword(ini, QStringLiteral("private"));
    const std::string path = platform::keyFilePath();
    QCOMPARE(::chmod(path.c_str(), 0644), 0);
    QStringList log;
    setLogSink([&log](const QString& line) { log << line.section(QStringLiteral(" | "), 1); });
    useKeyFile(keyFolder());
    const settings::StoredPassword read = settings::readStoredPassword(ini);
    setLogSink({});
    QCOMPARE(read.text, "private");
    QCOMPARE(modeOf(path), mode_t(0600));
    QCOMPARE(log, QStringList{"[INFO] The password key file " + QString::fromStdString(path) +
                              " could be read by others; it is now readable by you alone."});
}

QTEST_GUILESS_MAIN(TestPassword)
#include "tst_password.moc"
