// The Secret Service as key holder, and how it shares the work with the key file. Runs inside
// a private session bus with an unlocked throw-away keyring (with_secret_service.sh).
#include "filefixture.h"
#include "platform/secrets/dataprotection.h"
#include "platform/secrets/keyholder.h"
#include "platform/secrets/keyholder_stores.h"
#include <QFileInfo>
#include <QTemporaryDir>
#include <QTest>

using platform::KeyHolders;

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

private slots:
    void initTestCase();
    void keyLivesInTheSecretServiceAlone();
    void keyFileWinsWhenBothHoldAKey();
    void keyringAppearingLaterKeepsFileValuesReadable();
};

void TestPasswordKeyring::initTestCase() {
    platform::SecretKey key{};
    if (platform::keystores::readServiceKey(key, 10000) ==
        platform::keystores::ServiceAnswer::NoAnswer)
        QSKIP("no Secret Service answers on this session bus");
}

void TestPasswordKeyring::keyLivesInTheSecretServiceAlone() {
    use(KeyHolders::SecretServiceThenFile, folder("a"));
    const std::string stored = platform::protectText("in the keyring");
    QVERIFY(!keyFileExists());

    // A new start that may only ask the keyring still turns it back.
    use(KeyHolders::SecretServiceOnly, folder("a"));
    QCOMPARE(platform::unprotectText(stored).value_or(""), "in the keyring");
    // Without the keyring's key it cannot be turned back.
    use(KeyHolders::KeyFileOnly, folder("a"));
    QVERIFY(!platform::unprotectText(stored));
}

void TestPasswordKeyring::keyFileWinsWhenBothHoldAKey() {
    use(KeyHolders::SecretServiceOnly, folder("b"));
    const std::string underService = platform::protectText("old");
    use(KeyHolders::KeyFileOnly, folder("b"));
    const std::string underFile = platform::protectText("newer");
    QVERIFY(keyFileExists());

    use(KeyHolders::SecretServiceThenFile, folder("b"));
    QCOMPARE(platform::unprotectText(underService).value_or(""), "old");
    QCOMPARE(platform::unprotectText(underFile).value_or(""), "newer");
    const std::string written = platform::protectText("latest");
    // Written under the file's key: readable whether or not a keyring answers later.
    use(KeyHolders::KeyFileOnly, folder("b"));
    QCOMPARE(platform::unprotectText(written).value_or(""), "latest");
}

void TestPasswordKeyring::keyringAppearingLaterKeepsFileValuesReadable() {
    // First starts had no keyring, so the key went to a file.
    use(KeyHolders::KeyFileOnly, folder("c"));
    const std::string early = platform::protectText("from before");
    // Now a keyring answers: the file's key is still the one used.
    use(KeyHolders::SecretServiceThenFile, folder("c"));
    QCOMPARE(platform::unprotectText(early).value_or(""), "from before");
    const std::string later = platform::protectText("after");
    use(KeyHolders::KeyFileOnly, folder("c"));
    QCOMPARE(platform::unprotectText(later).value_or(""), "after");
}

QTEST_GUILESS_MAIN(TestPasswordKeyring)
#include "tst_password_keyring.moc"
