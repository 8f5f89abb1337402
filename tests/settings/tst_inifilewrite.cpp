// How a write reaches the disk: refused where the user may not write, whole or not at all.
#include "filefixture.h"
#include "ordinaryuser.h"
#include "platform/settingsfile/inifile.h"
#include "platform/settingsfile/inifilestore.h"
#include <QDir>
#include <QTemporaryDir>
#include <QTest>
#include <csignal>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

using platform::IniFile;

namespace {

const QByteArray kOld = "; kept\r\n[MAIN]\r\nPORT=COM1\r\nuser=al\r\n";

// The outcome of one write as the child saw it.
QString tryWrite(const QString& path) {
    try {
        IniFile(path).writeString(QStringLiteral("MAIN"), QStringLiteral("user"),
                                  QStringLiteral("bob"));
        return QStringLiteral("written");
    } catch (const platform::SettingsWriteError& e) {
        return e.message();
    }
}

mode_t modeOf(const QString& path) {
    struct stat st {};
    return stat(QFile::encodeName(path).constData(), &st) == 0 ? st.st_mode & 07777 : 0;
}

} // namespace

class TestIniFileWrite : public QObject {
    Q_OBJECT

    QTemporaryDir top_;
    QString folder_;
    QString path() const { return folder_ + QStringLiteral("/config.cfg"); }

private slots:
    void init();
    void cleanup();

    void permissions_data();
    void permissions();
    void readOnlyFileRefusedEvenForRoot();
    void replaceKeepsPermissions();
    void writeKilledBeforeReplaceLeavesOldFileWhole();
};

void TestIniFileWrite::init() {
    // A folder the child user may enter and own.
    QVERIFY(top_.isValid());
    QVERIFY(QFile::setPermissions(top_.path(), QFile::ReadOwner | QFile::WriteOwner |
                                                   QFile::ExeOwner | QFile::ReadOther |
                                                   QFile::ExeOther | QFile::ExeGroup));
    folder_ = top_.filePath(QString::fromLatin1(QTest::currentDataTag()).isEmpty()
                                ? QString::fromLatin1(QTest::currentTestFunction())
                                : QString::fromLatin1(QTest::currentDataTag()).replace(' ', '_'));
    QVERIFY(QDir().mkpath(folder_));
    QVERIFY(giveToOrdinaryUser(folder_));
}

void TestIniFileWrite::cleanup() {
    chmod(QFile::encodeName(folder_).constData(), 0755);
    QDir(folder_).removeRecursively();
}

void TestIniFileWrite::permissions_data() {
    QTest::addColumn<bool>("fileExists");
    QTest::addColumn<int>("fileMode");
    QTest::addColumn<int>("folderMode");
    QTest::addColumn<bool>("refused");
    QTest::addColumn<bool>("rootsFile");

    QTest::newRow("read-only file in a writable folder") << true << 0444 << 0755 << true << false;
    QTest::newRow("missing file in a read-only folder") << false << 0 << 0555 << true << false;
    QTest::newRow("read-only file in a read-only folder") << true << 0444 << 0555 << true << false;
    QTest::newRow("writable file in a read-only folder is written in place")
        << true << 0644 << 0555 << false << false;
    QTest::newRow("writable file in a writable folder") << true << 0644 << 0755 << false << false;
    // Write bits are set, but not for this user; the folder would let a rename replace it.
    QTest::newRow("another user's file in the user's folder")
        << true << 0644 << 0755 << true << true;
}

void TestIniFileWrite::permissions() {
    QFETCH(bool, fileExists);
    QFETCH(int, fileMode);
    QFETCH(int, folderMode);
    QFETCH(bool, refused);
    QFETCH(bool, rootsFile);
    if (rootsFile && geteuid() != 0)
        QSKIP("only root can make a file of another user");
    if (fileExists) {
        QVERIFY(putFile(path(), kOld));
        if (!rootsFile)
            QVERIFY(giveToOrdinaryUser(path()));
        QCOMPARE(chmod(QFile::encodeName(path()).constData(), mode_t(fileMode)), 0);
    }
    QCOMPARE(chmod(QFile::encodeName(folder_).constData(), mode_t(folderMode)), 0);

    const ChildOutcome outcome = runAsOrdinaryUser(
        [this] { return geteuid() == 0 ? QStringLiteral("still root") : tryWrite(path()); });
    QVERIFY(outcome.exited);
    if (refused) {
        QCOMPARE(outcome.report, "Unable to write to " + path());
        QCOMPARE(fileBytes(path()), fileExists ? std::optional(kOld) : std::nullopt);
    } else {
        QCOMPARE(outcome.report, "written");
        QByteArray expected = kOld;
        expected.replace("user=al", "user=bob");
        QCOMPARE(fileBytes(path()), std::optional(expected));
    }
    QCOMPARE(QDir(folder_).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
             fileExists ? QStringList{QStringLiteral("config.cfg")} : QStringList{});
}

void TestIniFileWrite::readOnlyFileRefusedEvenForRoot() {
    // Root may write anything; a file without any write bit is still not replaced.
    QVERIFY(putFile(path(), kOld));
    QCOMPARE(chmod(QFile::encodeName(path()).constData(), 0444), 0);
    QCOMPARE(tryWrite(path()), "Unable to write to " + path());
    QCOMPARE(fileBytes(path()), std::optional(kOld));
}

void TestIniFileWrite::replaceKeepsPermissions() {
    QVERIFY(putFile(path(), kOld));
    QCOMPARE(chmod(QFile::encodeName(path()).constData(), 0640), 0);
    QCOMPARE(tryWrite(path()), "written");
    QCOMPARE(modeOf(path()), mode_t(0640));

    const QString fresh = folder_ + QStringLiteral("/fresh.cfg");
    const mode_t mask = umask(022);
    QCOMPARE(tryWrite(fresh), "written");
    umask(mask);
    QCOMPARE(modeOf(fresh), mode_t(0644));
}

void TestIniFileWrite::writeKilledBeforeReplaceLeavesOldFileWhole() {
    QVERIFY(putFile(path(), kOld));
    const pid_t pid = fork();
    if (pid == 0) {
        // The new content is on disk beside the file; the program dies right here.
        platform::inifilestore::setBeforeReplaceHook([] { raise(SIGKILL); });
        tryWrite(path());
        _exit(0);
    }
    int status = 0;
    QCOMPARE(waitpid(pid, &status, 0), pid);
    QVERIFY(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL);
    QCOMPARE(fileBytes(path()), std::optional(kOld));
    QCOMPARE(IniFile(path()).readString(QStringLiteral("MAIN"), QStringLiteral("user"), QString()),
             "al");
    // The next write goes through.
    QCOMPARE(tryWrite(path()), "written");
    QCOMPARE(IniFile(path()).readString(QStringLiteral("MAIN"), QStringLiteral("user"), QString()),
             "bob");
}

QTEST_GUILESS_MAIN(TestIniFileWrite)
#include "tst_inifilewrite.moc"
