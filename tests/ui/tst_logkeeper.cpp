// The log kept on disk and in the window: files rotated and bounded, every line on disk as it
// comes, a disk that takes no more told once while the log goes on, the view's bound over a
// million lines, and the log's own window.
#include "common/addlog.h"
#include "platform/logfile/logfile.h"
#include "platform/shellopen/shellopen.h"
#include "ui/logkeeper.h"
#include "ui/logview/logview.h"
#include "uifixture.h"
#include <QAction>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QPushButton>
#include <QTabBar>
#include <QTabWidget>
#include <QTemporaryDir>
#include <QTest>
#include <QUrl>
#include <sched.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

QByteArray fileBytes(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("(none)");
}

QString numbered(int i) {
    return QStringLiteral("20.12.2026 03:47:29 | [INFO] Info collected. CPM:%1")
        .arg(i, 4, 10, QChar(u'0'));
}

// Runs steps in a child and hands back what they report; the child's own mount namespace and
// limits never reach the test.
QByteArray inChild(const std::function<QByteArray()>& steps) {
    int fds[2];
    if (pipe(fds) != 0)
        return "no pipe";
    const pid_t pid = fork();
    if (pid == 0) {
        close(fds[0]);
        const QByteArray report = steps();
        (void)!write(fds[1], report.constData(), size_t(report.size()));
        _exit(0);
    }
    close(fds[1]);
    QByteArray report;
    char buffer[4096];
    for (ssize_t n; (n = read(fds[0], buffer, sizeof buffer)) > 0;)
        report.append(buffer, n);
    close(fds[0]);
    int status = 0;
    waitpid(pid, &status, 0);
    if (!WIFEXITED(status))
        report += "\nchild killed by signal " + QByteArray::number(WTERMSIG(status));
    return report;
}

// A view and its keeper on a page, writing into folder, as the window has them.
struct Kept {
    explicit Kept(const QString& folder) {
        view = new LogView(&page);
        view->setGeometry(0, 0, 286, 112);
        keeper = new LogKeeper(view, &page, folder);
    }
    QStringList viewLines() const { return view->toPlainText().split(QLatin1Char('\n')); }
    QWidget page;
    LogView* view;
    LogKeeper* keeper;
};

// Lines that cannot reach the disk go on into the view, with one line that says why; every
// line the file holds is whole. Reported as "<lines in view>|<error lines>|<whole lines on
// disk>|<a cut line on disk>".
QByteArray keepLinesOnFailingDisk(const QString& folder) {
    int argc = 1;
    char name[] = "child";
    char* argv[] = {name, nullptr};
    QApplication app(argc, argv);
    Kept kept(folder);
    for (int i = 0; i < 400; ++i)
        kept.keeper->take(numbered(i));
    const QStringList shown = kept.viewLines();
    const qsizetype errors = std::count_if(shown.begin(), shown.end(), [](const QString& l) {
        return l.contains(QStringLiteral("[ERROR] The log file cannot be written ("));
    });
    const QList<QByteArray> onDisk =
        fileBytes(folder + QStringLiteral("/halvex-radex.log")).split('\n');
    int whole = 0;
    bool cut = false;
    for (qsizetype i = 0; i + 1 < onDisk.size(); ++i) {
        if (onDisk[i] == numbered(int(i)).toUtf8())
            ++whole;
        else
            cut = true;
    }
    cut = cut || !onDisk.back().isEmpty();
    return QByteArray::number(shown.size() - errors) + '|' + QByteArray::number(errors) + '|' +
           QByteArray::number(whole) + '|' + (cut ? "cut" : "none cut");
}

} // namespace

class TestLogKeeper : public QObject {
    Q_OBJECT
private slots:
    void filesRotateWithinTheirBound();
    void everyLineIsOnDiskAtOnce();
    void stateFolderFollowsTheEnvironment();
    void unwritableFolderIsToldOnce();
    void fullDiskIsToldOnceAndTheLogGoesOn_data();
    void fullDiskIsToldOnceAndTheLogGoesOn();
    void viewKeepsTheNewestOfAMillionLines();
    void dropKeepsTheUsersPlace();
    void logWindowShowsTheSameView();
};

void TestLogKeeper::filesRotateWithinTheirBound() {
    QTemporaryDir dir;
    platform::LogFile file(dir.path(), {1000, 3});
    for (int i = 0; i < 200; ++i)
        QVERIFY(file.append(numbered(i)).isEmpty());
    const QStringList names = QDir(dir.path()).entryList(QDir::Files, QDir::Name);
    QCOMPARE(names, (QStringList{"halvex-radex.log", "halvex-radex.log.1", "halvex-radex.log.2"}));
    // Read back oldest first, the kept files are the newest lines without a gap.
    QByteArray all;
    for (int age = 2; age >= 0; --age) {
        const QByteArray bytes = fileBytes(file.path(age));
        QVERIFY2(bytes.size() <= 1000, qPrintable(QString::number(bytes.size())));
        all += bytes;
    }
    const QList<QByteArray> lines = all.trimmed().split('\n');
    QVERIFY(lines.size() >= 2 * (1000 / 54)); // two full files at least
    const int first = 200 - int(lines.size());
    for (qsizetype i = 0; i < lines.size(); ++i)
        QCOMPARE(lines[i], numbered(first + int(i)).toUtf8());

    // A later start goes on in the file as it left it, and rotates it when full.
    platform::LogFile again(dir.path(), {1000, 3});
    const QByteArray before = fileBytes(again.path());
    QVERIFY(again.append(QStringLiteral("after restart")).isEmpty());
    const QByteArray now = fileBytes(again.path());
    QVERIFY(now == before + "after restart\n" || now == "after restart\n");
}

void TestLogKeeper::everyLineIsOnDiskAtOnce() {
    QTemporaryDir dir;
    Kept kept(dir.filePath(QStringLiteral("new/folder")));
    kept.keeper->take(QStringLiteral("first"));
    QCOMPARE(fileBytes(dir.filePath(QStringLiteral("new/folder/halvex-radex.log"))), "first\n");
    kept.keeper->take(QStringLiteral("zweite Zeile – µSv/h"));
    QCOMPARE(fileBytes(dir.filePath(QStringLiteral("new/folder/halvex-radex.log"))),
             QStringLiteral("first\nzweite Zeile – µSv/h\n").toUtf8());
    QCOMPARE(kept.viewLines(), (QStringList{"first", "zweite Zeile – µSv/h"}));
}

void TestLogKeeper::stateFolderFollowsTheEnvironment() {
    const QByteArray saved = qgetenv("XDG_STATE_HOME");
    qputenv("XDG_STATE_HOME", "/some/state");
    QCOMPARE(platform::stateFolder(), QStringLiteral("/some/state/halvex-radex"));
    qputenv("XDG_STATE_HOME",
            "relative/state"); // not absolute: ignored, as the XDG base directory rules say
    QCOMPARE(platform::stateFolder(),
             QDir::homePath() + QStringLiteral("/.local/state/halvex-radex"));
    qunsetenv("XDG_STATE_HOME");
    QCOMPARE(platform::stateFolder(),
             QDir::homePath() + QStringLiteral("/.local/state/halvex-radex"));
    qputenv("XDG_STATE_HOME", saved);
}

// A file where the folder should be: no folder can be made there, for root too.
void TestLogKeeper::unwritableFolderIsToldOnce() {
    QTemporaryDir dir;
    const QString blocked = dir.filePath(QStringLiteral("blocked"));
    QVERIFY(QFile(blocked).open(QIODevice::WriteOnly));
    Kept kept(blocked + QStringLiteral("/logs"));
    for (int i = 0; i < 3; ++i)
        kept.keeper->take(numbered(i));
    QStringList expected{numbered(0), QString(), numbered(1), numbered(2)};
    const QStringList shown = kept.viewLines();
    QCOMPARE(shown.size(), 4);
    QVERIFY2(shown[1].endsWith(QStringLiteral(" | [ERROR] The log file cannot be written (") +
                               blocked +
                               QStringLiteral("/logs: the folder cannot be made); the "
                                              "log goes on here only")),
             qPrintable(shown[1]));
    expected[1] = shown[1];
    QCOMPARE(shown, expected);

    // Once it can be written again, lines go to disk.
    QVERIFY(QFile::remove(blocked));
    kept.keeper->take(QStringLiteral("back"));
    QCOMPARE(fileBytes(blocked + QStringLiteral("/logs/halvex-radex.log")), "back\n");
    QCOMPARE(kept.viewLines().filter(QStringLiteral("[ERROR]")).size(), 1);

    // A new failure after that is told again: a file the size of one line reopens each time.
    platform::LogFile file(blocked + QStringLiteral("/small"), {4, 2});
    QVERIFY(file.append(QStringLiteral("one")).isEmpty());
    QVERIFY(QDir(blocked).removeRecursively());
    QVERIFY(QFile(blocked).open(QIODevice::WriteOnly));
    QVERIFY(!file.append(QStringLiteral("two")).isEmpty());
    QVERIFY(file.append(QStringLiteral("three")).isEmpty()); // the same failure: told already
    QVERIFY(QFile::remove(blocked));
    QVERIFY(file.append(QStringLiteral("four")).isEmpty());
    QCOMPARE(fileBytes(file.path()), "four\n");
    QVERIFY(QDir(blocked).removeRecursively());
    QVERIFY(QFile(blocked).open(QIODevice::WriteOnly));
    QVERIFY(!file.append(QStringLiteral("five")).isEmpty());
}

void TestLogKeeper::fullDiskIsToldOnceAndTheLogGoesOn_data() {
    QTest::addColumn<QString>("how");
    QTest::newRow("full file system") << "tmpfs";
    QTest::newRow("file size limit") << "rlimit";
}

void TestLogKeeper::fullDiskIsToldOnceAndTheLogGoesOn() {
    QFETCH(QString, how);
    QTemporaryDir dir;
    const QString folder = dir.path();
    const QByteArray report = inChild([&]() -> QByteArray {
        if (how == QLatin1String("tmpfs")) {
            if (geteuid() != 0)
                return "skip: a file system of its own needs root";
            if (unshare(CLONE_NEWNS) != 0 ||
                mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
                mount("tmpfs", QFile::encodeName(folder).constData(), "tmpfs", 0,
                      "size=16k,mode=0755") != 0)
                return "skip: no private tmpfs";
        } else {
            const rlimit limit{8192, 8192};
            if (setrlimit(RLIMIT_FSIZE, &limit) != 0)
                return "skip: no limit";
        }
        return keepLinesOnFailingDisk(folder);
    });
    if (report.startsWith("skip: "))
        QSKIP(report.constData() + 6);
    const QList<QByteArray> parts = report.split('|');
    QCOMPARE(parts.size(), 4);
    QCOMPARE(parts[0], "400"); // every line in the view
    QCOMPARE(parts[1], "1");   // told once
    // 16 KiB of tmpfs (its pages) or 8 KiB of file hold some lines, all of them whole.
    QVERIFY2(parts[2].toInt() > 50 && parts[2].toInt() < 400, report.constData());
    QCOMPARE(parts[3], "none cut");
}

// Memory at the bound is measured by bench/logview; here what is kept.
void TestLogKeeper::viewKeepsTheNewestOfAMillionLines() {
    QTemporaryDir dir;
    Kept kept(dir.path());
    kept.page.show();
    LogView& view = *kept.view;
    const qsizetype limit = LogKeeper::kViewLines;
    const QString note = QStringLiteral("Older lines are in the log files in ") + dir.path();
    constexpr int kLines = 1000000;
    for (int i = 0; i < kLines; ++i) {
        view.appendLine(numbered(i));
        if (i == limit - 2)
            QCOMPARE(view.line(0), numbered(0)); // the bound not reached: nothing dropped
    }
    QVERIFY2(view.lineCount() <= limit && view.lineCount() > limit * 7 / 8,
             qPrintable(QString::number(view.lineCount())));
    QCOMPARE(view.line(0), note);
    QCOMPARE(view.line(view.lineCount() - 1), numbered(kLines - 1));
    // From the note on, the newest lines without a gap.
    const int first = kLines - int(view.lineCount()) + 1;
    QCOMPARE(view.line(1), numbered(first));
    QCOMPARE(view.line(view.lineCount() / 2), numbered(first + int(view.lineCount() / 2) - 1));
    QVERIFY(view.bytesHeld() <= LogKeeper::kViewBytes);

    // Long lines meet the bytes bound before the line bound.
    view.clear();
    const QString wide(2000, QChar(u'w'));
    for (int i = 0; i < 10000; ++i)
        view.appendLine(wide + QString::number(i));
    QVERIFY2(view.bytesHeld() <= LogKeeper::kViewBytes,
             qPrintable(QString::number(view.bytesHeld())));
    QCOMPARE(view.line(0), note);
    QCOMPARE(view.line(view.lineCount() - 1), wide + QStringLiteral("9999"));
}

// A note the user typed and a selection on a line that stays keep their text when older
// lines go; a cursor on a dropped line goes to the start.
void TestLogKeeper::dropKeepsTheUsersPlace() {
    LogView view;
    view.resize(286, 112);
    view.show();
    view.setLineLimit(16, 0, QStringLiteral("older: elsewhere"));
    for (int i = 0; i < 14; ++i)
        view.appendLine(numbered(i));
    view.setCursorPosition({13, 0});
    view.setCursorPosition({13, 4}, true);
    view.appendLine(numbered(14));
    view.appendLine(numbered(15));
    QCOMPARE(view.selectedText(), numbered(13).left(4));
    view.appendLine(numbered(16)); // 17 lines: the oldest eighth goes, the note comes
    QCOMPARE(view.lineCount(), 14);
    QCOMPARE(view.line(0), QStringLiteral("older: elsewhere"));
    QCOMPARE(view.line(1), numbered(4));
    QCOMPARE(view.selectedText(), numbered(13).left(4));
    QCOMPARE(view.selectionStart(), (LogView::Position{10, 0}));
    QTest::keyClicks(&view, QStringLiteral("NOTE"));
    QCOMPARE(view.line(10), QStringLiteral("NOTE") + numbered(13).mid(4));
}

void TestLogKeeper::logWindowShowsTheSameView() {
    SettingsFolder settings;
    QTemporaryDir logs;
    MainWindow::Options options;
    options.settingsPath = settings.path();
    options.portNames = [] { return std::vector<std::string>{"COM1"}; };
    options.logFolder = logs.path();
    MainWindow form(options);
    findControl<platform::Timer>(form, "versionCheckTimer")->setEnabled(false);
    form.show();
    QVERIFY(QTest::qWaitForWindowExposed(&form));
    addLog(QStringLiteral("[INFO] before the window"));
    QVERIFY(fileBytes(logs.filePath(QStringLiteral("halvex-radex.log")))
                .endsWith(" | [INFO] before the window\n"));

    // A double click on the Log tab.
    QTabBar* bar = findControl<QTabWidget>(form, "tabs")->tabBar();
    const QRect tab = bar->tabRect(
        findControl<QTabWidget>(form, "tabs")->indexOf(findControl<QWidget>(form, "logPage")));
    QTest::mouseDClick(bar, Qt::LeftButton, {}, tab.center());
    QWidget* window = findControl<LogKeeper>(form, "logKeeper")->window();
    QVERIFY(window);
    QVERIFY(QTest::qWaitForWindowExposed(window));
    QCOMPARE(findControl<LogView>(form, "logView")->window(), window);
    QVERIFY(findControl<LogKeeper>(form, "logKeeper")
                ->movedNote()
                ->isVisibleTo(findControl<QWidget>(form, "logPage")));
    window->resize(900, 500);
    QTRY_VERIFY(findControl<LogView>(form, "logView")->width() >
                800); // it grows with the window: full lines
    addLog(QStringLiteral("[INFO] while the window is open"));
    QVERIFY(findControl<LogView>(form, "logView")
                ->line(findControl<LogView>(form, "logView")->lineCount() - 1)
                .endsWith(QStringLiteral("[INFO] while the window is open")));

    // "Open log folder": the window's button and the view's menu entry.
    QStringList opened;
    platform::setShellOpenSeam([&](const QString& url) { opened << url; });
    QTest::mouseClick(findControl<LogKeeper>(form, "logKeeper")->openFolderButton(),
                      Qt::LeftButton);
    form.findChild<QAction*>(QStringLiteral("logFolderAction"))->trigger();
    platform::setShellOpenSeam({});
    const QString folderUrl = QUrl::fromLocalFile(logs.path()).toString();
    QCOMPARE(opened, (QStringList{folderUrl, folderUrl}));

    // Closed, the view is back in the tab with everything it held.
    const QString text = findControl<LogView>(form, "logView")->toPlainText();
    window->close();
    QTRY_VERIFY(!findControl<LogKeeper>(form, "logKeeper")->window());
    QCOMPARE(findControl<LogView>(form, "logView")->parentWidget(),
             findControl<QWidget>(form, "logPage"));
    QCOMPARE(findControl<LogView>(form, "logView")->geometry(), QRect(0, 0, 286, 112));
    QCOMPARE(findControl<LogView>(form, "logView")->toPlainText(), text);
    QVERIFY(!findControl<LogKeeper>(form, "logKeeper")
                 ->movedNote()
                 ->isVisibleTo(findControl<QWidget>(form, "logPage")));
    findControl<QTabWidget>(form, "tabs")->setCurrentWidget(findControl<QWidget>(form, "logPage"));
    QVERIFY(findControl<LogView>(form, "logView")->isVisible());

    // The view's menu entry opens it as well.
    form.findChild<QAction*>(QStringLiteral("logWindowAction"))->trigger();
    QVERIFY(findControl<LogKeeper>(form, "logKeeper")->window());
    QCOMPARE(findControl<LogView>(form, "logView")->window(),
             findControl<LogKeeper>(form, "logKeeper")->window());
    findControl<LogKeeper>(form, "logKeeper")->window()->close();
    QTRY_COMPARE(findControl<LogView>(form, "logView")->parentWidget(),
                 findControl<QWidget>(form, "logPage"));
}

QTEST_MAIN(TestLogKeeper)
#include "tst_logkeeper.moc"
