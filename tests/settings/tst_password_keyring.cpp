// The Secret Service as key holder, and how it shares the work with the key file. Runs inside
// a private session bus with an unlocked throw-away keyring (with_secret_service.sh).
#include "filefixture.h"
#include "platform/dataprotection.h"
#include "platform/keyholder.h"
#include "platform/keyholder_stores.h"
#include <QFileInfo>
#include <QTemporaryDir>
#include <QTest>

using platform::KeyHolders;

class TestPasswordKeyring : public QObject {
    Q_OBJECT

    QTemporaryDir dir_;
    std::string Folder(const char* name) const {
        return QFile::encodeName(dir_.filePath(QString::fromLatin1(name))).toStdString();
    }
    static void Use(KeyHolders holders, const std::string& folder) {
        platform::SetKeyHolderSetup({holders, folder, 10000});
    }
    static bool KeyFileExists() {
        return QFileInfo::exists(QString::fromStdString(platform::KeyFilePath()));
    }

private slots:
    void initTestCase();
    void keyLivesInTheSecretServiceAlone();
    void keyFileWinsWhenBothHoldAKey();
    void keyringAppearingLaterKeepsFileValuesReadable();
};

void TestPasswordKeyring::initTestCase() {
    platform::SecretKey key{};
    if (platform::keystores::ReadServiceKey(key, 10000) ==
        platform::keystores::ServiceAnswer::NoAnswer)
        QSKIP("no Secret Service answers on this session bus");
}

void TestPasswordKeyring::keyLivesInTheSecretServiceAlone() {
    Use(KeyHolders::SecretServiceThenFile, Folder("a"));
    const std::string stored = platform::ProtectText("in the keyring");
    QVERIFY(!KeyFileExists());

    // A new start that may only ask the keyring still turns it back.
    Use(KeyHolders::SecretServiceOnly, Folder("a"));
    QCOMPARE(platform::UnprotectText(stored).value_or(""), "in the keyring");
    // Without the keyring's key it cannot be turned back.
    Use(KeyHolders::KeyFileOnly, Folder("a"));
    QVERIFY(!platform::UnprotectText(stored));
}

void TestPasswordKeyring::keyFileWinsWhenBothHoldAKey() {
    Use(KeyHolders::SecretServiceOnly, Folder("b"));
    const std::string underService = platform::ProtectText("old");
    Use(KeyHolders::KeyFileOnly, Folder("b"));
    const std::string underFile = platform::ProtectText("newer");
    QVERIFY(KeyFileExists());

    Use(KeyHolders::SecretServiceThenFile, Folder("b"));
    QCOMPARE(platform::UnprotectText(underService).value_or(""), "old");
    QCOMPARE(platform::UnprotectText(underFile).value_or(""), "newer");
    const std::string written = platform::ProtectText("latest");
    // Written under the file's key: readable whether or not a keyring answers later.
    Use(KeyHolders::KeyFileOnly, Folder("b"));
    QCOMPARE(platform::UnprotectText(written).value_or(""), "latest");
}

void TestPasswordKeyring::keyringAppearingLaterKeepsFileValuesReadable() {
    // First starts had no keyring, so the key went to a file.
    Use(KeyHolders::KeyFileOnly, Folder("c"));
    const std::string early = platform::ProtectText("from before");
    // Now a keyring answers: the file's key is still the one used.
    Use(KeyHolders::SecretServiceThenFile, Folder("c"));
    QCOMPARE(platform::UnprotectText(early).value_or(""), "from before");
    const std::string later = platform::ProtectText("after");
    Use(KeyHolders::KeyFileOnly, Folder("c"));
    QCOMPARE(platform::UnprotectText(later).value_or(""), "after");
}

QTEST_GUILESS_MAIN(TestPasswordKeyring)
#include "tst_password_keyring.moc"
