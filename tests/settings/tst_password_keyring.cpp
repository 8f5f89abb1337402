// The Secret Service as key holder, asked in the background only, and how it shares the work
// with the key file. Runs inside a private session bus with a throw-away keyring
// (with_secret_service.sh), in the state HALVEX_KEYRING_STATE names: unlocked, no-default
// (no collection yet) or locked.
#include "common/boxes.h"
#include "common/program.h"
#include "filefixture.h"
#include "platform/secrets/dataprotection.h"
#include "platform/secrets/keyholder.h"
#include "platform/secrets/keyholder_stores.h"
#include "platform/secrets/keyring.h"
#include "platform/timer/timer.h"
#include "service/uploader.h"
#include "tests/ui/uifixture.h"
#include "ui/mainwindow.h"
#include <QDir>
#include <QFileInfo>
#include <QLineEdit>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <sodium.h>

using platform::KeyHolders;

namespace {

QString keyringState() {
    return qEnvironmentVariable("HALVEX_KEYRING_STATE");
}

// The keyring's own files: a new one would mean it created a collection.
QStringList keyringFiles() {
    return QDir(qEnvironmentVariable("XDG_DATA_HOME") + QStringLiteral("/keyrings"))
        .entryList({QStringLiteral("*.keyring")}, QDir::Files);
}

#define REQUIRE_UNLOCKED()                                                                         \
    do {                                                                                           \
        if (keyringState() != QStringLiteral("unlocked"))                                          \
            QSKIP("needs an unlocked default collection");                                         \
    } while (false)

// Whether the keyring's "login" collection is locked, as its own property says.
std::optional<bool> loginLocked() {
    QProcess send;
    send.start(QStringLiteral("dbus-send"),
               {QStringLiteral("--session"), QStringLiteral("--print-reply"),
                QStringLiteral("--dest=org.freedesktop.secrets"),
                QStringLiteral("/org/freedesktop/secrets/collection/login"),
                QStringLiteral("org.freedesktop.DBus.Properties.Get"),
                QStringLiteral("string:org.freedesktop.Secret.Collection"),
                QStringLiteral("string:Locked")});
    if (!send.waitForFinished(10000) || send.exitCode() != 0)
        return std::nullopt;
    const QByteArray out = send.readAllStandardOutput();
    if (out.contains("boolean true"))
        return true;
    if (out.contains("boolean false"))
        return false;
    return std::nullopt;
}

std::string prefixOf(const std::string& stored) {
    return stored.substr(0, 5);
}

// A value as the program wrote it before the holder was named in it.
std::string oldStyleValue(const platform::SecretKey& key, const std::string& clear) {
    std::vector<unsigned char> blob(crypto_secretbox_NONCEBYTES + crypto_secretbox_MACBYTES +
                                    clear.size());
    randombytes_buf(blob.data(), crypto_secretbox_NONCEBYTES);
    crypto_secretbox_easy(blob.data() + crypto_secretbox_NONCEBYTES,
                          reinterpret_cast<const unsigned char*>(clear.data()), clear.size(),
                          blob.data(), key.data());
    const QByteArray bytes(reinterpret_cast<const char*>(blob.data()), qsizetype(blob.size()));
    return "HXS1:" + bytes.toBase64().toStdString();
}

} // namespace

class TestPasswordKeyring : public QObject {
    Q_OBJECT

    QTemporaryDir dir_;
    std::string folder(const char* name) const {
        return QFile::encodeName(dir_.filePath(QString::fromLatin1(name))).toStdString();
    }
    static void use(KeyHolders holders, const std::string& folder) {
        platform::setKeyHolderSetup({holders, folder, 10000});
    }
    static bool keyFileExists() {
        return QFileInfo::exists(QString::fromStdString(platform::keyFilePath()));
    }
    // Asks and lets the event loop run until the answer came.
    static bool askAndWait() {
        platform::askKeyring();
        return QTest::qWaitFor(
            [] { return platform::keyringState() == platform::KeyringState::Answered; }, 20000);
    }

private slots:
    void initTestCase();
    void newKeyGoesToTheKeyringOnlyWhenItsDefaultCollectionIsUnlocked();
    void keyFileWinsWhenBothHoldAKey();
    void keyringAppearingLaterKeepsFileValuesReadable();
    void keyKeptByEarlierVersionsStaysReadable();
    void firstPasswordOfAFirstStartGetsItsKeyWhereTheKeyringAllows();
    void windowShowsTheKeyringPasswordOnceItAnswers();
    void typingBeforeTheAnswerKeepsWhatWasTyped();
};

void TestPasswordKeyring::initTestCase() {
    if (keyringState().isEmpty())
        QSKIP("run through with_secret_service.sh");
    QVERIFY(sodium_init() >= 0);
    platform::keystores::ServiceCancel cancel;
    if (platform::keystores::askService(false, cancel).kind ==
        platform::keystores::ServiceAnswer::Kind::NoAnswer)
        QSKIP("no Secret Service answers on this session bus");
}

void TestPasswordKeyring::newKeyGoesToTheKeyringOnlyWhenItsDefaultCollectionIsUnlocked() {
    const QStringList before = keyringFiles();
    use(KeyHolders::SecretServiceThenFile, folder("a"));
    QVERIFY(askAndWait());
    const std::string stored = platform::protectText("first");
    QCOMPARE(keyringFiles(), before); // no collection was made
    if (keyringState() != QStringLiteral("unlocked")) {
        // Without an unlocked default collection the key goes to the key file.
        QCOMPARE(prefixOf(stored), std::string("HXF1:"));
        QVERIFY(keyFileExists());
        if (keyringState() == QStringLiteral("locked"))
            QCOMPARE(loginLocked(), std::optional<bool>(true)); // nothing unlocked it
        else
            QCOMPARE(loginLocked(), std::nullopt); // no collection was made
        use(KeyHolders::KeyFileOnly, folder("a"));
        QCOMPARE(platform::unprotectText(stored).value_or(""), "first");
        return;
    }
    QCOMPARE(prefixOf(stored), std::string("HXK1:"));
    QVERIFY(!keyFileExists());
    // A new start that may only ask the keyring turns it back once the keyring answered.
    use(KeyHolders::SecretServiceOnly, folder("a"));
    QVERIFY(platform::awaitsKeyring(stored));
    QVERIFY(askAndWait());
    QCOMPARE(platform::unprotectText(stored).value_or(""), "first");
    // Without the keyring's key it cannot be turned back.
    use(KeyHolders::KeyFileOnly, folder("a"));
    QVERIFY(!platform::unprotectText(stored));
    QVERIFY(!platform::awaitsKeyring(stored));
}

void TestPasswordKeyring::keyFileWinsWhenBothHoldAKey() {
    REQUIRE_UNLOCKED();
    use(KeyHolders::SecretServiceOnly, folder("b"));
    QVERIFY(askAndWait());
    const std::string underService = platform::protectText("old");
    use(KeyHolders::KeyFileOnly, folder("b"));
    const std::string underFile = platform::protectText("newer");
    QVERIFY(keyFileExists());

    use(KeyHolders::SecretServiceThenFile, folder("b"));
    // The key file's value needs no keyring; the keyring's value waits for its answer.
    QCOMPARE(platform::unprotectText(underFile).value_or(""), "newer");
    QVERIFY(!platform::awaitsKeyring(underFile));
    QVERIFY(platform::awaitsKeyring(underService));
    platform::prepareKeys(underService);
    QCOMPARE(platform::keyringState(), platform::KeyringState::Asking);
    QVERIFY(askAndWait());
    QCOMPARE(platform::unprotectText(underService).value_or(""), "old");
    const std::string written = platform::protectText("latest");
    QCOMPARE(prefixOf(written), std::string("HXF1:"));
    // Written under the file's key: readable whether or not a keyring answers later.
    use(KeyHolders::KeyFileOnly, folder("b"));
    QCOMPARE(platform::unprotectText(written).value_or(""), "latest");
}

void TestPasswordKeyring::keyringAppearingLaterKeepsFileValuesReadable() {
    // First starts had no keyring, so the key went to a file.
    use(KeyHolders::KeyFileOnly, folder("c"));
    const std::string early = platform::protectText("from before");
    // Now a keyring answers: the file's key is still the one used, and it is never asked.
    use(KeyHolders::SecretServiceThenFile, folder("c"));
    platform::prepareKeys(early);
    QCOMPARE(platform::keyringState(), platform::KeyringState::NotAsked);
    QCOMPARE(platform::unprotectText(early).value_or(""), "from before");
    const std::string later = platform::protectText("after");
    use(KeyHolders::KeyFileOnly, folder("c"));
    QCOMPARE(platform::unprotectText(later).value_or(""), "after");
}

void TestPasswordKeyring::keyKeptByEarlierVersionsStaysReadable() {
    REQUIRE_UNLOCKED();
    // The entry as earlier versions left it in the keyring, and a value in their form.
    platform::SecretKey key{};
    randombytes_buf(key.data(), key.size());
    QProcess tool;
    tool.start(QStringLiteral("secret-tool"),
               {QStringLiteral("store"), QStringLiteral("--label=old key"), QStringLiteral("user"),
                QStringLiteral("password-key"), QStringLiteral("server"),
                QStringLiteral("halvex-radex"), QStringLiteral("type"), QStringLiteral("base64")});
    if (!tool.waitForStarted())
        QSKIP("no secret-tool");
    tool.write(
        QByteArray(reinterpret_cast<const char*>(key.data()), qsizetype(key.size())).toBase64());
    tool.closeWriteChannel();
    QVERIFY(tool.waitForFinished(20000) && tool.exitCode() == 0);
    const std::string stored = oldStyleValue(key, "kept by 1.01");

    use(KeyHolders::SecretServiceThenFile, folder("d"));
    QVERIFY(platform::awaitsKeyring(stored));
    platform::prepareKeys(stored);
    QVERIFY(askAndWait());
    QCOMPARE(platform::unprotectText(stored).value_or(""), "kept by 1.01");
    QVERIFY(!keyFileExists());
}

void TestPasswordKeyring::firstPasswordOfAFirstStartGetsItsKeyWhereTheKeyringAllows() {
    const QString config = dir_.filePath(QStringLiteral("first.cfg"));
    const QStringList before = keyringFiles();
    use(KeyHolders::SecretServiceThenFile, folder("first"));
    const auto form = WindowRig(config, {"COM1"});
    QVERIFY(!QFileInfo::exists(config)); // a first start writes nothing
    QTRY_COMPARE_WITH_TIMEOUT(platform::keyringState(), platform::KeyringState::Answered, 20000);
    form.find<QLineEdit>("passwordEdit")->selectAll();
    QTest::keyClicks(form.find<QLineEdit>("passwordEdit"), QStringLiteral("abc"));
    const QByteArray after = fileBytes(config).value_or("");
    const bool unlocked = keyringState() == QStringLiteral("unlocked");
    QVERIFY2(after.startsWith(unlocked ? "[MAIN]\npwd=HXK1:" : "[MAIN]\npwd=HXF1:"),
             after.constData());
    QCOMPARE(keyFileExists(), !unlocked);
    QCOMPARE(keyringFiles(), before);
}

void TestPasswordKeyring::windowShowsTheKeyringPasswordOnceItAnswers() {
    const QString config = dir_.filePath(QStringLiteral("window.cfg"));
    use(KeyHolders::SecretServiceThenFile, folder("e"));
    QVERIFY(askAndWait());
    const std::string stored = platform::protectText("from the keyring");
    const QByteArray file = "[MAIN]\nuser=al\npwd=" + QByteArray::fromStdString(stored) + "\n";
    QVERIFY(putFile(config, file));

    use(KeyHolders::SecretServiceThenFile, folder("e")); // a new start
    bool queuedRan = false;
    QTimer::singleShot(0, [&queuedRan] { queuedRan = true; });
    const auto form = WindowRig(config, {"COM1"});
    // The window is built without waiting: nothing queued ran inside its start.
    QVERIFY(!queuedRan);
    // What a submission would send is what the field shows, also when it was set silently.
    const auto submitted = [&] {
        const auto sent = form.find<Uploader>("uploader")->typedCredentials();
        return sent ? sent->password : QStringLiteral("(none)");
    };
    const bool keyFile = keyringState() != QStringLiteral("unlocked");
    if (keyFile) {
        QCOMPARE(form.find<QLineEdit>("passwordEdit")->text(), QStringLiteral("from the keyring"));
        QCOMPARE(submitted(), QStringLiteral("from the keyring"));
        return;
    }
    QCOMPARE(form.find<QLineEdit>("passwordEdit")->text(), QString());
    QCOMPARE(submitted(), QString());
    QTRY_COMPARE_WITH_TIMEOUT(form.find<QLineEdit>("passwordEdit")->text(),
                              QStringLiteral("from the keyring"), 20000);
    QCOMPARE(submitted(), QStringLiteral("from the keyring"));
    QCOMPARE(fileBytes(config).value_or(""), file); // nothing rewritten
}

void TestPasswordKeyring::typingBeforeTheAnswerKeepsWhatWasTyped() {
    REQUIRE_UNLOCKED();
    const QString config = dir_.filePath(QStringLiteral("typed.cfg"));
    use(KeyHolders::SecretServiceOnly, folder("f"));
    QVERIFY(askAndWait());
    QVERIFY(putFile(config, "[MAIN]\npwd=" +
                                QByteArray::fromStdString(platform::protectText("stored")) + "\n"));

    use(KeyHolders::SecretServiceThenFile, folder("f"));
    const auto form = WindowRig(config, {"COM1"});
    QCOMPARE(platform::keyringState(), platform::KeyringState::Asking);
    QTest::keyClicks(form.find<QLineEdit>("passwordEdit"), QStringLiteral("typed"));
    QTRY_COMPARE_WITH_TIMEOUT(platform::keyringState(), platform::KeyringState::Answered, 20000);
    QCoreApplication::processEvents();
    QCOMPARE(form.find<QLineEdit>("passwordEdit")->text(), QStringLiteral("typed"));
    const QByteArray after = fileBytes(config).value_or("");
    QVERIFY(after.startsWith("[MAIN]\npwd=HXF1:"));
    use(KeyHolders::KeyFileOnly, folder("f"));
    QCOMPARE(platform::unprotectText(after.mid(11).trimmed().toStdString()).value_or(""), "typed");
}

QTEST_MAIN(TestPasswordKeyring)
#include "tst_password_keyring.moc"
