// How a write reaches the disk: refused where the user may not write, whole or not at all.
#include "filefixture.h"
#include "platform/settingsfile/inifile.h"
#include "platform/settingsfile/inifilestore.h"
#include "tests/support/ordinaryuser.h"
#include <QDir>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QTest>
#include <csignal>
#include <sched.h>
#include <sys/file.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

using platform::IniFile;

namespace {

const QByteArray kOld = "; kept\r\n[MAIN]\r\nPORT=COM1\r\nuser=al\r\n";

// The outcome of one write as the child saw it.
QString tryWrite(const QString& path, const QString& user = QStringLiteral("bob")) {
    try {
        IniFile(path).writeString(QStringLiteral("MAIN"), QStringLiteral("user"), user);
        return QStringLiteral("written");
    } catch (const platform::SettingsWriteError& e) {
        return e.message();
    }
}

mode_t modeOf(const QString& path) {
    struct stat st {};
    return stat(QFile::encodeName(path).constData(), &st) == 0 ? st.st_mode & 07777 : 0;
}

// The names in a folder, hidden ones too: shows a temp file left behind.
QStringList namesIn(const QString& folder) {
    return QDir(folder).entryList(QDir::AllEntries | QDir::Hidden | QDir::System |
                                  QDir::NoDotAndDotDot);
}

// A user name long enough to make the file grow by `bytes`.
QString longUser(int bytes) {
    return QString(bytes, QLatin1Char('u'));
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
    void fullDiskLeavesFileAsItWas_data();
    void fullDiskLeavesFileAsItWas();
    void fileSizeLimitIsAWriteError_data();
    void fileSizeLimitIsAWriteError();
    void twoProcessesLoseNoChange();
    void lockHeldTooLongRefusesTheWrite();
    void hardLinkedFileGetsANewFileUnderThisName();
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

void TestIniFileWrite::fullDiskLeavesFileAsItWas_data() {
    QTest::addColumn<bool>("inPlace"); // the folder takes no new file: the file is overwritten
    QTest::newRow("written in place") << true;
    QTest::newRow("replaced") << false;
}

void TestIniFileWrite::fullDiskLeavesFileAsItWas() {
    QFETCH(bool, inPlace);
    if (geteuid() != 0)
        QSKIP("a small file system of its own needs root (mount, in a private mount namespace)");
    // Everything in a child: its own mount namespace with a 64 KiB tmpfs on the folder, so
    // nothing of it is seen outside. The report carries the outcome and the file's bytes.
    int fds[2];
    QCOMPARE(pipe(fds), 0);
    const QByteArray dir = QFile::encodeName(folder_);
    const pid_t pid = fork();
    if (pid == 0) {
        close(fds[0]);
        QByteArray report;
        const auto finish = [&](const QByteArray& text) {
            (void)!write(fds[1], text.constData(), text.size());
            _exit(0);
        };
        if (unshare(CLONE_NEWNS) != 0 || mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr))
            finish("no mount namespace");
        if (mount("tmpfs", dir.constData(), "tmpfs", 0, "size=64k,mode=0755") != 0)
            finish("no tmpfs");
        QByteArray old = "; kept\n[MAIN]\nPORT=COM1\nuser=al\n";
        while (old.size() < 3000)
            old += "; line " + QByteArray::number(old.size()) + "\n";
        old += "; last line\n";
        if (!putFile(path(), old) || !giveToOrdinaryUser(path()) || !giveToOrdinaryUser(folder_))
            finish("no file");
        // Fill the rest of the file system.
        {
            QFile filler(folder_ + QStringLiteral("/filler"));
            if (!filler.open(QIODevice::WriteOnly))
                finish("no filler");
            const QByteArray block(4096, 'f');
            while (filler.write(block) == block.size() && filler.flush()) {
            }
        }
        if (inPlace)
            chmod(dir.constData(), 0555);
        if (!becomeOrdinaryUser())
            finish("still root");
        // Grows the file by a page: there is no room for it.
        report = tryWrite(path(), longUser(2000)).toUtf8() + '\n';
        report += (fileBytes(path()) == std::optional(old) ? "file as it was" : "file changed");
        report += '\n' + namesIn(folder_).join(',').toUtf8() + '\n';
        // A change that needs no more room goes through in place; a replace needs room for a
        // whole new file and is refused again.
        report += tryWrite(path(), QStringLiteral("bo")).toUtf8() + '\n';
        QByteArray expected = old;
        expected.replace("user=al", "user=bo");
        report += (fileBytes(path()) == std::optional(expected) ? "changed as asked"
                   : fileBytes(path()) == std::optional(old)    ? "file as it was"
                                                                : "file changed");
        finish(report);
    }
    close(fds[1]);
    QByteArray report;
    char buffer[4096];
    for (ssize_t n; (n = read(fds[0], buffer, sizeof buffer)) > 0;)
        report.append(buffer, n);
    close(fds[0]);
    int status = 0;
    QCOMPARE(waitpid(pid, &status, 0), pid);
    if (report == "no mount namespace" || report == "no tmpfs")
        QSKIP(report.constData());
    const QString refused = "Unable to write to " + path();
    QCOMPARE(
        QString::fromUtf8(report).split('\n'),
        (QStringList{refused, "file as it was", "config.cfg,filler", inPlace ? "written" : refused,
                     inPlace ? "changed as asked" : "file as it was"}));
}

void TestIniFileWrite::fileSizeLimitIsAWriteError_data() {
    QTest::addColumn<bool>("inPlace");
    QTest::newRow("replaced") << false;
    QTest::newRow("written in place") << true;
}

void TestIniFileWrite::fileSizeLimitIsAWriteError() {
    QFETCH(bool, inPlace);
    QByteArray old = kOld;
    while (old.size() < 3000)
        old += "; line " + QByteArray::number(old.size()) + "\r\n";
    QVERIFY(putFile(path(), old));
    QVERIFY(giveToOrdinaryUser(path()));
    if (inPlace)
        QCOMPARE(chmod(QFile::encodeName(folder_).constData(), 0555), 0);
    const ChildOutcome outcome = runAsOrdinaryUser([this] {
        const rlimit limit{4096, 4096};
        if (setrlimit(RLIMIT_FSIZE, &limit) != 0)
            return QStringLiteral("no limit");
        const QString first = tryWrite(path(), longUser(2000));         // past the limit
        const QString second = tryWrite(path(), QStringLiteral("bob")); // within it
        return first + '|' + second;
    });
    QVERIFY2(outcome.exited, "the child did not run to its end (killed by SIGXFSZ?)");
    QCOMPARE(outcome.report, "Unable to write to " + path() + "|written");
    QByteArray expected = old;
    expected.replace("user=al", "user=bob");
    QCOMPARE(fileBytes(path()), std::optional(expected));
    QCOMPARE(namesIn(folder_), QStringList{"config.cfg"});
}

void TestIniFileWrite::twoProcessesLoseNoChange() {
    // Two programs, each adding keys of its own as fast as it can, started at one moment.
    QVERIFY(putFile(path(), kOld));
    constexpr int kRounds = 40;
    int go[2];
    QCOMPARE(pipe(go), 0);
    pid_t children[2];
    for (int c = 0; c < 2; ++c) {
        children[c] = fork();
        if (children[c] == 0) {
            close(go[1]);
            char start;
            (void)!read(go[0], &start, 1);
            IniFile ini(path());
            for (int i = 0; i < kRounds; ++i)
                ini.writeString(QStringLiteral("MAIN"), QStringLiteral("k%1_%2").arg(c).arg(i),
                                QString::number(i));
            _exit(0);
        }
    }
    close(go[0]);
    close(go[1]); // both start now
    for (const pid_t child : children) {
        int status = 0;
        QCOMPARE(waitpid(child, &status, 0), child);
        QVERIFY(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    }
    const IniFile ini(path());
    QStringList lost;
    for (int c = 0; c < 2; ++c)
        for (int i = 0; i < kRounds; ++i)
            if (ini.readString(QStringLiteral("MAIN"), QStringLiteral("k%1_%2").arg(c).arg(i),
                               QString()) != QString::number(i))
                lost << QStringLiteral("k%1_%2").arg(c).arg(i);
    QVERIFY2(lost.isEmpty(), qPrintable(lost.join(' ')));
    QVERIFY(fileBytes(path())->startsWith(kOld.left(kOld.size() - 2)));
    QCOMPARE(namesIn(folder_), QStringList{"config.cfg"});
}

void TestIniFileWrite::lockHeldTooLongRefusesTheWrite() {
    // Another copy that hangs while it holds the lock: this one gives up instead of hanging too.
    QVERIFY(putFile(path(), kOld));
    int held[2];
    QCOMPARE(pipe(held), 0);
    const pid_t pid = fork();
    if (pid == 0) {
        close(held[0]);
        const platform::inifilestore::UpdateLock lock(path());
        (void)!write(held[1], "h", 1);
        pause(); // until killed
        _exit(0);
    }
    close(held[1]);
    char h = 0;
    QCOMPARE(read(held[0], &h, 1), ssize_t(1));
    close(held[0]);
    QCOMPARE(tryWrite(path()), "Unable to write to " + path());
    QCOMPARE(fileBytes(path()), std::optional(kOld));
    kill(pid, SIGKILL);
    int status = 0;
    QCOMPARE(waitpid(pid, &status, 0), pid);
    QCOMPARE(tryWrite(path()), "written"); // the lock went with the process
}

void TestIniFileWrite::hardLinkedFileGetsANewFileUnderThisName() {
    // A replace puts a new file under this one name: the file's other names keep the old
    // content, as they would with any editor that saves by rename.
    QVERIFY(putFile(path(), kOld));
    const QString other = folder_ + QStringLiteral("/other-name.cfg");
    QCOMPARE(link(QFile::encodeName(path()).constData(), QFile::encodeName(other).constData()), 0);
    QCOMPARE(tryWrite(path()), "written");
    QByteArray expected = kOld;
    expected.replace("user=al", "user=bob");
    QCOMPARE(fileBytes(path()), std::optional(expected));
    QCOMPARE(fileBytes(other), std::optional(kOld));
    struct stat st {};
    QCOMPARE(stat(QFile::encodeName(path()).constData(), &st), 0);
    QCOMPARE(st.st_nlink, nlink_t(1));
}

QTEST_GUILESS_MAIN(TestIniFileWrite)
#include "tst_inifilewrite.moc"
