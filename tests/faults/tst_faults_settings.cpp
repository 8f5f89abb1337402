// Settings files as users leave them, through the real main window: start on the file, type a
// character into the user name and the password, pick a port. Every row: no crash, the fields
// show the stored values or the defaults, refused writes end in the error box, and nothing of
// the user's other content is lost. Read-only rows run as an ordinary user (root writes
// anything): with the effective ids of `nobody`, in this process, since a child forked from a
// process that runs Qt's windows can hang on a lock another thread held at the fork.
#include "common/program.h"
#include "device/radex.h"
#include "platform/secrets/dataprotection.h"
#include "platform/secrets/keyholder.h"
#include "platform/settingsfile/inifile.h"
#include "platform/settingsfile/inifilestore.h"
#include "platform/timer/timer.h"
#include "service/uploader.h"
#include "settings/fieldwrites.h"
#include "settings/settings.h"
#include "tests/support/boxrecorder.h"
#include "tests/support/ordinaryuser.h"
#include "tests/support/windowrig/windowrig.h"
#include "ui/mainwindow.h"
#include <QClipboard>
#include <QComboBox>
#include <QDir>
#include <QFileInfo>
#include <QGuiApplication>
#include <QLineEdit>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

namespace {

enum class Access { Writable, ReadOnlyFile, ReadOnlyFolder, ReadOnlyFolderNoFile };

const std::vector<std::string> kPorts = {"COM1", "COM3"};

// Literal bytes, NULs included.
template <size_t N> QByteArray bytes(const char (&text)[N]) {
    return QByteArray(text, N - 1);
}

QByteArray noise(int size, std::uint32_t x) {
    QByteArray bytes(size, '\0');
    for (char& b : bytes) {
        x ^= x << 13;
        x ^= x >> 17;
        x ^= x << 5;
        b = char(x);
    }
    return bytes;
}

std::optional<QByteArray> fileBytes(const QString& path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return std::nullopt;
    return file.readAll();
}

// A protected value under a key this user does not have: written with another key file.
QByteArray foreignProtected(const QString& otherKeys) {
    platform::KeyHolderSetup other;
    other.holders = platform::KeyHolders::KeyFileOnly;
    other.keyFileFolder = QFile::encodeName(otherKeys).toStdString();
    platform::setKeyHolderSetup(other);
    return QByteArray::fromStdString(platform::protectText("their secret"));
}

// Whether `chunks` stand in `text` unchanged and in this order.
bool keptInOrder(const QByteArray& text, const QList<QByteArray>& chunks, QByteArray* missing) {
    qsizetype at = 0;
    for (const QByteArray& chunk : chunks) {
        const qsizetype found = text.indexOf(chunk, at);
        if (found < 0) {
            *missing = chunk.left(60);
            return false;
        }
        at = found + chunk.size();
    }
    return true;
}

} // namespace

Q_DECLARE_METATYPE(Access)

class TestSettingsFaults : public QObject {
    Q_OBJECT
    QTemporaryDir top_;
    QString folder_;
    QString keys_;
    QString path() const { return folder_ + QStringLiteral("/config.cfg"); }

    void useOwnKeys() const {
        platform::KeyHolderSetup setup;
        setup.holders = platform::KeyHolders::KeyFileOnly;
        setup.keyFileFolder = QFile::encodeName(keys_).toStdString();
        platform::setKeyHolderSetup(setup);
    }

    // One program start and three edits; what the window showed and which boxes came.
    QStringList editAfterStart() const {
        useOwnKeys();
        QStringList report;
        BoxRecorder recorder;
        const QList<BoxRequest>& boxes = recorder.boxes;
        {
            MainWindow::Options options;
            options.settingsPath = path();
            options.portNames = [] { return kPorts; };
            MainWindow form(options);
            findControl<platform::Timer>(form, "versionCheckTimer")->setEnabled(false);
            report << "port=" + findControl<QComboBox>(form, "portCombo")->currentText()
                   << "user=" + findControl<QLineEdit>(form, "userEdit")->text()
                   << "pwd=" + findControl<QLineEdit>(form, "passwordEdit")->text()
                   << "start boxes=" + QString::number(boxes.size());
            form.show();
            findControl<QLineEdit>(form, "userEdit")->setFocus();
            findControl<QLineEdit>(form, "userEdit")->end(false);
            QTest::keyClicks(findControl<QLineEdit>(form, "userEdit"), QStringLiteral("x"));
            findControl<QLineEdit>(form, "passwordEdit")->setFocus();
            findControl<QLineEdit>(form, "passwordEdit")->end(false);
            QTest::keyClicks(findControl<QLineEdit>(form, "passwordEdit"), QStringLiteral("y"));
            findControl<QComboBox>(form, "portCombo")->setFocus(); // the person goes on to the port
            findControl<QComboBox>(form, "portCombo")->setCurrentIndex(1);
            emit findControl<QComboBox>(form, "portCombo")->activated(1); // the user's pick
            // A refused field write is told once typing pauses.
            if (!QTest::qWaitFor(
                    [&] {
                        return !findControl<settings::FieldWrites>(form, "fieldWrites")
                                    ->refusalWaiting();
                    },
                    10000))
                report << "the field's box never came";
            report << "typed user=" + findControl<QLineEdit>(form, "userEdit")->text()
                   << "typed pwd=" + findControl<QLineEdit>(form, "passwordEdit")->text()
                   << "port name=" + findControl<Radex>(form, "radex")->portName();
        }
        for (const BoxRequest& box : boxes)
            report << QString::number(int(box.kind)) + ' ' + box.title + ": " + box.text;
        return report;
    }

private slots:
    void initTestCase() {
        QVERIFY(top_.isValid());
        QVERIFY(QFile::setPermissions(top_.path(), QFile::ReadOwner | QFile::WriteOwner |
                                                       QFile::ExeOwner | QFile::ExeOther |
                                                       QFile::ReadOther | QFile::ExeGroup));
    }
    void init() {
        const QString tag = QString::fromLatin1(QTest::currentDataTag()).replace(' ', '_');
        folder_ = top_.filePath(QStringLiteral("cfg-") + tag.left(40));
        keys_ = top_.filePath(QStringLiteral("keys-") + tag.left(40));
        QVERIFY(QDir().mkpath(folder_));
        QVERIFY(QDir().mkpath(keys_));
        QVERIFY(giveToOrdinaryUser(folder_));
        QVERIFY(giveToOrdinaryUser(keys_));
        QVERIFY(::chmod(QFile::encodeName(keys_).constData(), 0700) == 0);
    }
    void cleanup() {
        ::chmod(QFile::encodeName(folder_).constData(), 0755);
        QDir(folder_).removeRecursively();
        QDir(keys_).removeRecursively();
    }

    void startAndEdit_data() {
        QTest::addColumn<bool>("exists");
        QTest::addColumn<QByteArray>("before");
        QTest::addColumn<Access>("access");
        QTest::addColumn<QString>("port"); // selected at start
        QTest::addColumn<QString>("user");
        QTest::addColumn<QString>("pwd");
        QTest::addColumn<QList<QByteArray>>("kept"); // the user's content, in order

        const QByteArray garbage = noise(4096, 0x9E3779B9u);
        QByteArray big = "; a large note the user keeps\n";
        while (big.size() < 10 * 1024 * 1024)
            big += "[notes] line " + QByteArray::number(big.size()) + " = " + QByteArray(100, 'n') +
                   '\n';
        const QByteArray foreign = foreignProtected(top_.filePath(QStringLiteral("other-user")));

        QTest::newRow("missing") << false << QByteArray() << Access::Writable << "COM1"
                                 << "user_name"
                                 << "password" << QList<QByteArray>{};
        QTest::newRow("empty") << true << QByteArray() << Access::Writable << "COM1"
                               << "user_name"
                               << "password" << QList<QByteArray>{};
        const QByteArray plain = "[MAIN]\r\nPORT=COM3\r\nuser=alice\r\npwd=clear-pw\r\n; mine\r\n";
        QTest::newRow("read-only file") << true << plain << Access::ReadOnlyFile << "COM3"
                                        << "alice"
                                        << "clear-pw" << QList<QByteArray>{plain};
        QTest::newRow("read-only folder, file writable")
            << true << plain << Access::ReadOnlyFolder << "COM3"
            << "alice"
            << "clear-pw" << QList<QByteArray>{"[MAIN]\r\n", "; mine\r\n"};
        QTest::newRow("read-only folder, no file yet")
            << false << QByteArray() << Access::ReadOnlyFolderNoFile << "COM1"
            << "user_name"
            << "password" << QList<QByteArray>{};
        QTest::newRow("binary garbage") << true << garbage << Access::Writable << "COM1"
                                        << "user_name"
                                        << "password" << QList<QByteArray>{garbage};
        const QByteArray nuls = bytes("\0\0[OTHER]\0\nk=v\0w\n[MAIN]\nuser=al\0ce\n\0\n");
        QTest::newRow("NUL bytes")
            << true << nuls << Access::Writable << "COM1" << QString::fromLatin1(bytes("al\0ce"))
            << "password"
            << QList<QByteArray>{bytes("\0\0[OTHER]\0\nk=v\0w\n[MAIN]\n"), bytes("\n\0\n")};
        QTest::newRow("byte order mark")
            << true << QByteArray("\xEF\xBB\xBF[MAIN]\r\nuser=alice\r\n") << Access::Writable
            << "COM1"
            << "alice"
            << "password" << QList<QByteArray>{"\xEF\xBB\xBF[MAIN]\r\n"};
        QTest::newRow("CRLF") << true
                              << QByteArray("; top\r\n[MAIN]\r\nuser=alice\r\n\r\n[X]\r\na=1\r\n")
                              << Access::Writable << "COM1"
                              << "alice"
                              << "password"
                              << QList<QByteArray>{"; top\r\n[MAIN]\r\n", "\r\n\r\n[X]\r\na=1\r\n"};
        QTest::newRow("LF") << true << QByteArray("; top\n[MAIN]\nuser=alice\n\n[X]\na=1\n")
                            << Access::Writable << "COM1"
                            << "alice"
                            << "password" << QList<QByteArray>{"; top\n[MAIN]\n", "\n\n[X]\na=1\n"};
        QTest::newRow("mixed line endings")
            << true << QByteArray("; top\n[MAIN]\r\nuser=alice\n\r\n[X]\ra=1\n") << Access::Writable
            << "COM1"
            << "alice"
            << "password" << QList<QByteArray>{"; top\n[MAIN]\r\n", "\n\r\n[X]\ra=1\n"};
        const QByteArray second = "[main]\nuser=second\nPORT=COM3\nuser=third\n";
        QTest::newRow("duplicate sections and keys")
            << true << "[MAIN]\nuser=first\nuser=again\n[OTHER]\nPORT=COM9\n" + second
            << Access::Writable << "COM1"
            << "first"
            << "password"
            << QList<QByteArray>{"[MAIN]\n", "user=again\n", "[OTHER]\nPORT=COM9\n" + second};
        QTest::newRow("CR-only line ends")
            << true << QByteArray("; top\r[MAIN]\rPORT=COM3\ruser=alice\r\r; mine\r")
            << Access::Writable << "COM3"
            << "alice"
            << "password"
            << QList<QByteArray>{"; top\r[MAIN]\rPORT=COM3\ruser=alice", "\r\r; mine\r"};
        const QByteArray nearCap =
            big.left(big.lastIndexOf('\n', platform::inifilestore::kMaxFileBytes - 4096) + 1);
        QTest::newRow("big file within the size cap") << true << nearCap + "[MAIN]\nuser=alice\n"
                                                      << Access::Writable << "COM1"
                                                      << "alice"
                                                      << "password" << QList<QByteArray>{nearCap};
        const QByteArray words = "[MAIN]\njust words\nuser alice\n=\n==\nuser=bob\n[ no close\n";
        QTest::newRow("lines without =")
            << true << words << Access::Writable << "COM1"
            << "bob"
            << "password"
            << QList<QByteArray>{"[MAIN]\njust words\nuser alice\n=\n==\n", "[ no close\n"};
        QTest::newRow("corrupt protected password")
            << true << QByteArray("[MAIN]\nuser=alice\npwd=HXS1:AAAA%%%%broken\n; after\n")
            << Access::Writable << "COM1"
            << "alice"
            << "" << QList<QByteArray>{"[MAIN]\n", "; after\n"};
        QTest::newRow("another account's protected password")
            << true << "[MAIN]\nuser=alice\npwd=" + foreign + "\n; after\n"
            << Access::Writable << "COM1"
            << "alice"
            << "" << QList<QByteArray>{"[MAIN]\n", "; after\n"};
    }

    void startAndEdit() {
        QFETCH(bool, exists);
        QFETCH(QByteArray, before);
        QFETCH(Access, access);
        QFETCH(QString, port);
        QFETCH(QString, user);
        QFETCH(QString, pwd);
        QFETCH(QList<QByteArray>, kept);
        if (exists) {
            QFile file(path());
            QVERIFY(file.open(QIODevice::WriteOnly) && file.write(before) == before.size());
            file.close();
            QVERIFY(giveToOrdinaryUser(path()));
        }
        const bool refused =
            access == Access::ReadOnlyFile || access == Access::ReadOnlyFolderNoFile;
        if (access == Access::ReadOnlyFile)
            QCOMPARE(::chmod(QFile::encodeName(path()).constData(), 0444), 0);
        if (access != Access::Writable && access != Access::ReadOnlyFile)
            QCOMPARE(::chmod(QFile::encodeName(folder_).constData(), 0555), 0);

        QStringList report;
        if (access == Access::Writable) {
            report = editAfterStart();
        } else {
            AsOrdinaryUser ordinary;
            QVERIFY(ordinary.active());
            report = editAfterStart();
        }

        // The start shows what is stored, or the defaults; a stored value that differs from
        // its placeholder is written back at start. Refused field writes, at start or typed,
        // are one failing state with one box, after the port's own.
        QStringList expected{"port=" + port,
                             "user=" + user,
                             "pwd=" + pwd,
                             "start boxes=0",
                             "typed user=" + user + 'x',
                             "typed pwd=" + pwd + 'y',
                             "port name=" + QString(refused ? port : QStringLiteral("COM3"))};
        const QString refusal = QString::number(int(BoxKind::EscapedError)) +
                                " Halvex - Radex ONE: Unable to write to " + path() + '.';
        if (refused)
            expected << refusal << refusal;
        QCOMPARE(report, expected);

        const std::optional<QByteArray> after = fileBytes(path());
        if (refused) {
            QCOMPARE(after, exists ? std::optional(before) : std::nullopt);
            return;
        }
        QVERIFY(after);
        QByteArray missing;
        QVERIFY2(keptInOrder(*after, kept, &missing), missing.toHex().constData());
        if (!before.isEmpty() && !before.contains('\n')) // new lines in the file's own ending
            QVERIFY2(!after->contains('\n'), after->toHex().constData());
        QVERIFY(!after->contains(QString(pwd + 'y').toUtf8()) || pwd.isEmpty());

        // The next start, by the same user, reads back what was typed and picked.
        ::chmod(QFile::encodeName(folder_).constData(), 0755);
        std::optional<AsOrdinaryUser> sameUser;
        if (access != Access::Writable)
            sameUser.emplace();
        useOwnKeys();
        BoxRecorder recorder;
        const QList<BoxRequest>& boxes = recorder.boxes;
        {
            MainWindow::Options options;
            options.settingsPath = path();
            options.portNames = [] { return kPorts; };
            MainWindow again(options);
            findControl<platform::Timer>(again, "versionCheckTimer")->setEnabled(false);
            QCOMPARE(findControl<QComboBox>(again, "portCombo")->currentText(),
                     QStringLiteral("COM3"));
            QCOMPARE(findControl<QLineEdit>(again, "userEdit")->text(), user + 'x');
            QCOMPARE(findControl<QLineEdit>(again, "passwordEdit")->text(), pwd + 'y');
        }
        QVERIFY(boxes.isEmpty());
        QVERIFY(keptInOrder(*fileBytes(path()), kept, &missing));
    }

    // Shapes the program refuses to read: no hang, the defaults at start, the write error once
    // per failing state, and the thing left as it was.
    void refusedShapes_data() {
        QTest::addColumn<QString>("shape");
        QTest::newRow("a byte past the size cap") << "over cap";
        QTest::newRow("10 MB file") << "10 MB";
        QTest::newRow("FIFO") << "fifo";
        QTest::newRow("link to /dev/zero") << "zero";
        QTest::newRow("folder") << "folder";
    }
    void refusedShapes() {
        QFETCH(QString, shape);
        const QByteArray name = QFile::encodeName(path());
        QByteArray content;
        if (shape == "over cap" || shape == "10 MB") {
            const qsizetype size =
                shape == "10 MB" ? 10 * 1024 * 1024 : platform::inifilestore::kMaxFileBytes + 1;
            content = "[MAIN]\nPORT=COM3\nuser=alice\n";
            content += "; " + QByteArray(size - content.size() - 3, 'n') + '\n';
            QCOMPARE(content.size(), size);
            QFile file(path());
            QVERIFY(file.open(QIODevice::WriteOnly) && file.write(content) == content.size());
        } else if (shape == "fifo") {
            QCOMPARE(::mkfifo(name.constData(), 0644), 0);
        } else if (shape == "zero") {
            QCOMPARE(::symlink("/dev/zero", name.constData()), 0);
        } else {
            QVERIFY(QDir().mkdir(path()));
        }
        const QStringList report = editAfterStart();
        const QString refusal = QString::number(int(BoxKind::EscapedError)) +
                                " Halvex - Radex ONE: Unable to write to " + path() + '.';
        QCOMPARE(report, (QStringList{"port=COM1", "user=user_name", "pwd=password",
                                      "start boxes=0", "typed user=user_namex",
                                      "typed pwd=passwordy", "port name=COM1", refusal, refusal}));
        struct stat st {};
        QCOMPARE(::lstat(name.constData(), &st), 0);
        if (shape == "fifo")
            QVERIFY(S_ISFIFO(st.st_mode));
        else if (shape == "zero")
            QVERIFY(S_ISLNK(st.st_mode));
        else if (shape == "folder")
            QVERIFY(S_ISDIR(st.st_mode));
        else
            QCOMPARE(fileBytes(path()), std::optional(content));
        QCOMPARE(QDir(folder_).entryList(QDir::AllEntries | QDir::Hidden | QDir::System |
                                         QDir::NoDotAndDotDot),
                 QStringList{"config.cfg"});
    }

    // config.cfg as a symbolic link: the target gets every change, the link stays a link.
    void symbolicLinks_data() {
        QTest::addColumn<QByteArray>("link"); // what config.cfg points at
        QTest::addColumn<QString>("target");  // the file the link ends at, from the top folder
        QTest::addColumn<bool>("exists");
        QTest::newRow("relative") << QByteArray("../shared/real.cfg") << "shared/real.cfg" << true;
        QTest::newRow("absolute") << QByteArray("@/shared/real.cfg") << "shared/real.cfg" << true;
        QTest::newRow("link to a link")
            << QByteArray("../shared/hop.cfg") << "shared/deeper/real.cfg" << true;
        QTest::newRow("dangling: the target is made")
            << QByteArray("../shared/new.cfg") << "shared/new.cfg" << false;
    }
    void symbolicLinks() {
        QFETCH(QByteArray, link);
        QFETCH(QString, target);
        QFETCH(bool, exists);
        const QString shared = top_.filePath(QStringLiteral("shared"));
        QDir(shared).removeRecursively();
        QVERIFY(QDir().mkpath(shared + QStringLiteral("/deeper")));
        const QString real = top_.filePath(target);
        const QByteArray before = "[MAIN]\r\nPORT=COM3\r\nuser=alice\r\n; theirs\r\n";
        if (exists) {
            QFile file(real);
            QVERIFY(file.open(QIODevice::WriteOnly) && file.write(before) == before.size());
        }
        QCOMPARE(::symlink("deeper/real.cfg", QFile::encodeName(shared + "/hop.cfg").constData()),
                 0);
        link.replace('@', QFile::encodeName(top_.path()));
        QCOMPARE(::symlink(link.constData(), QFile::encodeName(path()).constData()), 0);

        const QStringList report = editAfterStart();
        const QString user = exists ? "alice" : "user_name";
        QCOMPARE(report.mid(0, 7),
                 (QStringList{"port=" + QString(exists ? "COM3" : "COM1"), "user=" + user,
                              "pwd=password", "start boxes=0", "typed user=" + user + 'x',
                              "typed pwd=passwordy", "port name=COM3"}));
        QCOMPARE(report.size(), 7);
        QCOMPARE(QFileInfo(path()).canonicalFilePath(), QFileInfo(real).canonicalFilePath());
        QVERIFY(QFileInfo(path()).isSymLink());
        const QByteArray after = fileBytes(real).value_or("<none>");
        const QByteArray eol = exists ? "\r\n" : "\n"; // a new file's lines end in LF
        QVERIFY2(after.contains("user=" + user.toUtf8() + "x" + eol), after.constData());
        if (exists)
            QVERIFY2(after.contains("; theirs\r\n"), after.constData());
        // Nothing left beside the link or the target.
        QCOMPARE(QDir(folder_).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
                 QStringList{"config.cfg"});
        QStringList besideTarget =
            QDir(QFileInfo(real).path())
                .entryList(QDir::Files | QDir::Hidden | QDir::NoDotAndDotDot | QDir::System);
        besideTarget.removeAll(QStringLiteral("hop.cfg"));
        QCOMPARE(besideTarget, QStringList{QFileInfo(real).fileName()});
        QDir(shared).removeRecursively();
    }

    // A person who types slowly into a field of a file that takes no change: the refusal's box
    // never comes while the keyboard is in the field, however long the pauses, since a box up
    // takes the keys typed meanwhile; it comes once the person goes on to another control.
    void slowTypistBehindARefusal_data() {
        QTest::addColumn<QString>("typed");
        QTest::addColumn<int>("gapMs");
        QTest::newRow("bob, keys 1.2 s apart") << "bob" << 1200;
        QTest::newRow("carol, keys 1.5 s apart") << "carol" << 1500;
    }
    void slowTypistBehindARefusal() {
        QFETCH(QString, typed);
        QFETCH(int, gapMs);
        {
            QFile file(path());
            QVERIFY(file.open(QIODevice::WriteOnly) && file.write("[MAIN]\nuser=\n") > 0);
        }
        QVERIFY(giveToOrdinaryUser(path()));
        AsOrdinaryUser ordinary;
        QVERIFY(ordinary.active());
        useOwnKeys();
        int boxes = 0;
        bool boxUp = false;
        // A box is up for as long as a person takes to read it: the next key lands there.
        BoxRecorder recorder([&](const BoxRequest&) {
            ++boxes;
            boxUp = true;
            QTest::qWait(gapMs + 300);
            boxUp = false;
            return BoxAnswer::Ok;
        });
        MainWindow::Options options;
        options.settingsPath = path();
        options.portNames = [] { return kPorts; };
        {
            MainWindow form(options);
            findControl<platform::Timer>(form, "versionCheckTimer")->setEnabled(false);
            form.show();
            form.activateWindow();
            QVERIFY(QTest::qWaitForWindowActive(&form));
            findControl<QLineEdit>(form, "userEdit")->setFocus();
            QVERIFY(findControl<QLineEdit>(form, "userEdit")->hasFocus());
            // The file takes no change from the first key on (the start wrote to it).
            QCOMPARE(::chmod(QFile::encodeName(path()).constData(), 0444), 0);
            QString lost;
            qsizetype next = 0;
            QTimer typist;
            typist.setInterval(gapMs);
            QObject::connect(&typist, &QTimer::timeout, [&] {
                const QChar key = typed[next++];
                if (boxUp)
                    lost += key;
                else
                    QTest::keyClick(findControl<QLineEdit>(form, "userEdit"), key.toLatin1());
                if (next == typed.size())
                    typist.stop();
            });
            QTest::keyClick(findControl<QLineEdit>(form, "userEdit"), typed[next++].toLatin1());
            typist.start();
            QTRY_VERIFY_WITH_TIMEOUT(!typist.isActive(), int(typed.size()) * (2 * gapMs + 300));
            QTest::qWait(gapMs); // a last pause, still in the field
            QCOMPARE(lost, QString());
            QCOMPARE(findControl<QLineEdit>(form, "userEdit")->text(), typed);
            QCOMPARE(boxes, 0);
            findControl<QComboBox>(form, "portCombo")->setFocus();
            QTRY_COMPARE(boxes, 1);
        }
    }

    // A file written on Windows in its ANSI code page: shown as Windows-1252, and its bytes
    // stay until the person changes that very field.
    void windows1252ValueKeptUntilChanged() {
        const QByteArray before = "[MAIN]\r\nuser=J\xF6rg \x80\r\n; caf\xE9\r\n";
        {
            QFile file(path());
            QVERIFY(file.open(QIODevice::WriteOnly) && file.write(before) == before.size());
        }
        useOwnKeys();
        BoxRecorder recorder;
        const QList<BoxRequest>& boxes = recorder.boxes;
        {
            MainWindow::Options options;
            options.settingsPath = path();
            options.portNames = [] { return kPorts; };
            MainWindow form(options);
            findControl<platform::Timer>(form, "versionCheckTimer")->setEnabled(false);
            QCOMPARE(findControl<QLineEdit>(form, "userEdit")->text(), QString::fromUtf8("Jörg €"));
            QCOMPARE(fileBytes(path()), std::optional(before)); // the start's write-back kept it
            findControl<QLineEdit>(form, "passwordEdit")->setText(QStringLiteral("pw"));
            QVERIFY(fileBytes(path())->startsWith("[MAIN]\r\nuser=J\xF6rg \x80\r\npwd="));
            findControl<QLineEdit>(form, "userEdit")->end(false);
            QTest::keyClicks(findControl<QLineEdit>(form, "userEdit"), QStringLiteral("!"));
            const QByteArray after = *fileBytes(path());
            QVERIFY2(after.contains("user=J\xC3\xB6rg \xE2\x82\xAC!\r\n"), after.constData());
            QVERIFY(after.endsWith("; caf\xE9\r\n"));
        }
        QVERIFY(boxes.isEmpty());
    }

    // A line break pasted into a field: the field, the file and the next start hold one text.
    void pastedLineBreak_data() {
        QTest::addColumn<bool>("password");
        QTest::addColumn<QString>("pasted");
        QTest::addColumn<QString>("field");
        QTest::newRow("user, CR LF at the end") << false << "bob\r\n"
                                                << "bob";
        QTest::newRow("user, LF inside") << false << "bo\nb"
                                         << "bob";
        QTest::newRow("password, CR inside") << true << "s3\rcret\n"
                                             << "s3cret";
    }
    void pastedLineBreak() {
        QFETCH(bool, password);
        QFETCH(QString, pasted);
        QFETCH(QString, field);
        useOwnKeys();
        BoxRecorder recorder;
        const QList<BoxRequest>& boxes = recorder.boxes;
        MainWindow::Options options;
        options.settingsPath = path();
        options.portNames = [] { return kPorts; };
        {
            MainWindow form(options);
            findControl<platform::Timer>(form, "versionCheckTimer")->setEnabled(false);
            QLineEdit* edit = password ? findControl<QLineEdit>(form, "passwordEdit")
                                       : findControl<QLineEdit>(form, "userEdit");
            form.show();
            edit->setFocus();
            edit->selectAll();
            QGuiApplication::clipboard()->setText(pasted);
            edit->paste();
            QCOMPARE(edit->text(), field);
            QCOMPARE(edit->cursorPosition(), field.size());
            // What a submission sends is the field's text.
            const auto sent = findControl<Uploader>(form, "uploader")->typedCredentials();
            QVERIFY(sent);
            QCOMPARE(password ? sent->password : sent->user, field);
            QTest::keyClicks(edit, QStringLiteral("!"));
            QCOMPARE(edit->text(), field + '!');
        }
        {
            MainWindow again(options);
            findControl<platform::Timer>(again, "versionCheckTimer")->setEnabled(false);
            QCOMPARE((password ? findControl<QLineEdit>(again, "passwordEdit")
                               : findControl<QLineEdit>(again, "userEdit"))
                         ->text(),
                     field + '!');
        }
        QVERIFY(boxes.isEmpty());
        const QByteArray text = *fileBytes(path());
        QCOMPARE(text.count('\n'), password ? 2 : 2); // [MAIN] and the one key line
        QVERIFY(!text.contains('\r'));
    }
};

QTEST_MAIN(TestSettingsFaults)
#include "tst_faults_settings.moc"
