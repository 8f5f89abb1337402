// Starting with the session on Linux: the entry in $XDG_CONFIG_HOME/autostart is a valid desktop
// entry whose Exec a desktop's launcher turns back into this program and "--autostart", for
// program paths with blanks, quotes, shell characters and non-ASCII letters, and so does systemd's
// xdg-autostart generator where it is installed; folder names no entry can carry are refused;
// the "Start with the session" box on the real window writes and removes it, shows what is on
// disk, and says so in a box when the folder takes no change.
#include "platform/autostart/autostart.h"
#include "tests/support/ordinaryuser.h"
#include "uifixture.h"
#include <QCheckBox>
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <QTabWidget>
#include <QTemporaryDir>
#include <QTest>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "ui/logview/logview.h"

namespace {

// A configuration folder of the test's own, as $XDG_CONFIG_HOME, for as long as it lives.
struct ConfigHome {
    QTemporaryDir dir;
    ConfigHome() { qputenv("XDG_CONFIG_HOME", QFile::encodeName(dir.path())); }
    ~ConfigHome() { qunsetenv("XDG_CONFIG_HOME"); }
    QString entry() const { return dir.filePath(QStringLiteral("autostart/halvex-radex.desktop")); }
    QByteArray text() const {
        QFile file(entry());
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    }
    void put(const QByteArray& bytes) const {
        QDir().mkpath(QFileInfo(entry()).path());
        QFile file(entry());
        QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write(bytes);
    }
};

QString program() {
    return QCoreApplication::applicationFilePath();
}

QByteArray entryFor(const QString& exec, const QByteArray& more = {}) {
    return "[Desktop Entry]\nType=Application\nName=Halvex - Radex ONE\nExec=" + exec.toUtf8() +
           "\n" + more;
}

// The entry's folder cannot be changed while this lives: read-only, and for root the file
// rights of `nobody` (effective ids only, so the test takes its own back).
class FrozenFolder {
public:
    explicit FrozenFolder(const ConfigHome& home) {
        folder_ = QFile::encodeName(QFileInfo(home.entry()).path());
        top_ = QFile::encodeName(home.dir.path());
        ::chmod(top_.constData(), 0755);
        ::chmod(folder_.constData(), 0555);
        user_.emplace();
    }
    ~FrozenFolder() {
        user_.reset();
        ::chmod(folder_.constData(), 0755);
        ::chmod(top_.constData(), 0700);
    }
    bool active() const { return user_->active(); }

private:
    QByteArray top_;
    QByteArray folder_;
    std::optional<AsOrdinaryUser> user_;
};

} // namespace

class TestAutostart : public QObject {
    Q_OBJECT
private slots:

    void entryIsValidAndStartsTheProgram_data() {
        QTest::addColumn<QString>("folder");
        QTest::newRow("plain") << "opt/halvex";
        QTest::newRow("blanks") << "My Programs/Halvex  Radex";
        QTest::newRow("double quotes") << "the \"new\" one";
        QTest::newRow("single quote") << "Zeltor's tools";
        QTest::newRow("shell characters") << "a $HOME `b` & c; (d) | <e> *?#~";
        QTest::newRow("non-ASCII") << "Jürgen/Программы/放射線 ☢";
    }
    void entryIsValidAndStartsTheProgram() {
        QFETCH(QString, folder);
        ConfigHome home;
        // A real program at that path: it writes down how it was started.
        QTemporaryDir place;
        const QString dir = place.filePath(folder);
        QVERIFY(QDir().mkpath(dir));
        const QString path = dir + QStringLiteral("/halvex-radex");
        const QString record = place.filePath(QStringLiteral("started"));
        {
            QFile script(path);
            QVERIFY(script.open(QIODevice::WriteOnly));
            script.write("#!/bin/sh\nprintf '%s\\n' \"$0\" \"$@\" > '" + QFile::encodeName(record) +
                         "'\n");
            script.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        }

        QVERIFY(!platform::isAutostartEnabled(path.toStdString()));
        QCOMPARE(platform::setAutostartEnabled(true, path.toStdString()), std::string());
        QCOMPARE(QString::fromStdString(platform::autostartLocation()), home.entry());
        QVERIFY(platform::isAutostartEnabled(path.toStdString()));
        QVERIFY(!platform::isAutostartEnabled((dir + QStringLiteral("/halvex")).toStdString()));

        const QString validator =
            QStandardPaths::findExecutable(QStringLiteral("desktop-file-validate"));
        QVERIFY2(!validator.isEmpty(),
                 "desktop-file-validate is needed (scripts/setup installs it)");
        QProcess validate;
        validate.setProcessChannelMode(QProcess::MergedChannels);
        validate.start(validator, {home.entry()});
        QVERIFY(validate.waitForFinished(30000));
        const QByteArray complaints = validate.readAll();
        QVERIFY2(validate.exitCode() == 0 && complaints.isEmpty(), complaints + "\n" + home.text());

        const QList<QByteArray> lines = home.text().split('\n');
        for (const char* line :
             {"[Desktop Entry]", "Type=Application", "Name=Halvex - Radex ONE", "Icon=halvex-radex",
              "X-GNOME-Autostart-enabled=true", "X-KDE-autostart-phase=2", "X-LXQt-Need-Tray=true"})
            QVERIFY2(lines.contains(line), line);

        // systemd's generator makes a unit of the entry only when Exec names a program that is
        // there, and the unit runs what Exec says.
        const QString generator =
            QStringLiteral("/usr/lib/systemd/user-generators/systemd-xdg-autostart-generator");
        if (QFileInfo::exists(generator)) {
            QTemporaryDir units;
            QProcess generate;
            generate.setProcessChannelMode(QProcess::MergedChannels);
            QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
            env.insert(QStringLiteral("XDG_CONFIG_DIRS"), units.filePath(QStringLiteral("none")));
            env.insert(QStringLiteral("SYSTEMD_LOG_LEVEL"), QStringLiteral("debug"));
            generate.setProcessEnvironment(env);
            generate.start(generator, {units.path(), units.path(), units.path()});
            QVERIFY(generate.waitForFinished(30000));
            const QByteArray said = generate.readAll();
            QFile unit(units.filePath(QStringLiteral("app-halvex\\x2dradex@autostart.service")));
            QVERIFY2(unit.open(QIODevice::ReadOnly), said);
            const QByteArray text = unit.readAll();
            QVERIFY2(text.contains("\nExecStart=") && text.contains(" --autostart\n"), text);
        }

        const QString gio = QStandardPaths::findExecutable(QStringLiteral("gio"));
        QVERIFY2(!gio.isEmpty(), "gio is needed (scripts/setup installs libglib2.0-bin)");
        QProcess launch;
        launch.setProcessChannelMode(QProcess::MergedChannels);
        launch.start(gio, {QStringLiteral("launch"), home.entry()});
        QVERIFY(launch.waitForFinished(30000));
        QVERIFY2(launch.exitCode() == 0, launch.readAll());
        // The launcher does not wait for the program; it has started once its line is whole.
        const auto startedAs = [&record] {
            QFile file(record);
            return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
        };
        QTRY_COMPARE_WITH_TIMEOUT(startedAs(), path + QStringLiteral("\n--autostart\n"), 10000);

        QCOMPARE(platform::setAutostartEnabled(false, path.toStdString()), std::string());
        QVERIFY(!QFile::exists(home.entry()));
        QVERIFY(!platform::isAutostartEnabled(path.toStdString()));
        // Removing what is not there is no failure.
        QCOMPARE(platform::setAutostartEnabled(false, path.toStdString()), std::string());
    }

    // A folder name an entry cannot carry so that every session starts the program from it: not
    // UTF-8 (Exec would name U+FFFD), a backslash (GLib reads "\\\\" in quotes as one,
    // systemd's generator unescapes it once more), a '%'. Refused with the reason, never shown
    // ticked, also when an entry for it is there already.
    void unstartableFoldersAreRefused_data() {
        QTest::addColumn<QByteArray>("folder");
        QTest::addColumn<QString>("why");
        QTest::newRow("not UTF-8") << QByteArray("caf\xe9 tools") << "is not UTF-8";
        QTest::newRow("backslash") << QByteArray("back\\slash") << "backslash";
        // '%' is doubled as desktop entries want it; GLib and systemd's generator both look for
        // the program before they undo that.
        QTest::newRow("percent") << QByteArray("100% sure") << "percent sign";
    }
    void unstartableFoldersAreRefused() {
        QFETCH(QByteArray, folder);
        QFETCH(QString, why);
        ConfigHome home;
        QTemporaryDir place;
        const QByteArray dir = QFile::encodeName(place.path()) + '/' + folder;
        QCOMPARE(::mkdir(dir.constData(), 0755), 0);
        const QByteArray bytes = dir + "/halvex-radex";
        QCOMPARE(::close(::open(bytes.constData(), O_WRONLY | O_CREAT, 0755)), 0);
        // As the program knows its own path.
        const std::string program = QFile::decodeName(bytes).toStdString();
        const QString failure =
            QString::fromStdString(platform::setAutostartEnabled(true, program));
        QVERIFY2(failure.startsWith(QStringLiteral("Unable to write to ") + home.entry() +
                                    QStringLiteral(": ")) &&
                     failure.contains(why),
                 qPrintable(failure));
        QVERIFY(!QFile::exists(home.entry()));
        QVERIFY(!platform::isAutostartEnabled(program));
        home.put(entryFor(QString::fromStdString(platform::autostartCommand(program))));
        QVERIFY(!platform::isAutostartEnabled(program));
    }

    void homeFolderWithoutConfigHome() {
        QTemporaryDir home;
        const QByteArray oldHome = qgetenv("HOME");
        qputenv("HOME", QFile::encodeName(home.path()));
        qputenv("XDG_CONFIG_HOME", "relative/is/ignored");
        const std::string failure = platform::setAutostartEnabled(true, "/opt/halvex/halvex-radex");
        const QString location = QString::fromStdString(platform::autostartLocation());
        qputenv("HOME", oldHome);
        qunsetenv("XDG_CONFIG_HOME");
        QCOMPARE(failure, std::string());
        QCOMPARE(location, home.filePath(QStringLiteral(".config/autostart/halvex-radex.desktop")));
        QVERIFY(QFile::exists(location));
    }

    void checkBoxShowsTheEntryOnDisk_data() {
        QTest::addColumn<QByteArray>("entry");
        QTest::addColumn<bool>("shown");
        const QString own =
            QString::fromStdString(platform::autostartCommand(program().toStdString()));
        QTest::newRow("none") << QByteArray() << false;
        QTest::newRow("this program") << entryFor(own) << true;
        QTest::newRow("unquoted, without the flag") << entryFor(program()) << true;
        QTest::newRow("another copy")
            << entryFor(QStringLiteral("/opt/old/halvex-radex --autostart")) << false;
        QTest::newRow("switched off by GNOME")
            << entryFor(own, "X-GNOME-Autostart-enabled=false\n") << false;
        QTest::newRow("hidden") << entryFor(own, "Hidden=true\n") << false;
        QTest::newRow("other group only")
            << QByteArray("[Desktop Action x]\nExec=") + own.toUtf8() + "\n"
            << false;
    }
    void checkBoxShowsTheEntryOnDisk() {
        QFETCH(QByteArray, entry);
        QFETCH(bool, shown);
        ConfigHome home;
        if (!entry.isEmpty())
            home.put(entry);
        SettingsFolder folder;
        auto form = WindowRig(folder.path());
        QCOMPARE(form.find<QCheckBox>("autostartSwitch")->text(),
                 QStringLiteral("Start with the session"));
        QCOMPARE(form.find<QCheckBox>("autostartSwitch")->isChecked(), shown);

        // Changed by another tool while the window is open: the Settings tab shows it as it is.
        home.put(
            entryFor(QString::fromStdString(platform::autostartCommand(program().toStdString()))));
        form.find<QTabWidget>("tabs")->setCurrentWidget(form.find<QWidget>("settingsPage"));
        QVERIFY(form.find<QCheckBox>("autostartSwitch")->isChecked());
    }

    void clicksWriteAndRemoveTheEntry() {
        ConfigHome home;
        SettingsFolder folder;
        auto form = WindowRig(folder.path());
        form->show();
        form.find<QTabWidget>("tabs")->setCurrentWidget(form.find<QWidget>("settingsPage"));
        QVERIFY(!form.find<QCheckBox>("autostartSwitch")->isChecked());

        QTest::mouseClick(form.find<QCheckBox>("autostartSwitch"), Qt::LeftButton);
        QVERIFY(form.find<QCheckBox>("autostartSwitch")->isChecked());
        QVERIFY(platform::isAutostartEnabled(program().toStdString()));
        const QString exec = QString::fromUtf8(home.text())
                                 .section(QStringLiteral("\nExec="), 1)
                                 .section(u'\n', 0, 0);
        QCOMPARE(exec, QString::fromStdString(platform::autostartCommand(program().toStdString())));
        QVERIFY(exec.endsWith(QStringLiteral("\" --autostart")));
        QVERIFY(form.find<LogView>("logView")
                    ->line(form.find<LogView>("logView")->lineCount() - 1)
                    .endsWith(QStringLiteral("[INFO] Starts with the session: ") + home.entry()));

        QTest::mouseClick(form.find<QCheckBox>("autostartSwitch"), Qt::LeftButton);
        QVERIFY(!form.find<QCheckBox>("autostartSwitch")->isChecked());
        QVERIFY(!QFile::exists(home.entry()));
        QVERIFY(form.find<LogView>("logView")
                    ->line(form.find<LogView>("logView")->lineCount() - 1)
                    .endsWith(QStringLiteral("[INFO] No longer starts with the session")));
    }

    void refusedChangesShowABoxAndTheTruth() {
        ConfigHome home;
        SettingsFolder folder;
        BoxRecorder boxes;
        // A file where the autostart folder would be: not even root can make the folder.
        {
            QFile blocker(home.dir.filePath(QStringLiteral("autostart")));
            QVERIFY(blocker.open(QIODevice::WriteOnly));
        }
        auto form = WindowRig(folder.path());
        form->show();
        QTest::mouseClick(form.find<QCheckBox>("autostartSwitch"), Qt::LeftButton);
        QVERIFY(!form.find<QCheckBox>("autostartSwitch")->isChecked());
        QCOMPARE(boxes.boxes.size(), 1);
        QCOMPARE(boxes.boxes[0].kind, BoxKind::Error);
        QVERIFY2(
            boxes.boxes[0].text.startsWith(QStringLiteral("Unable to write to ") + home.entry()),
            qPrintable(boxes.boxes[0].text));

        // An entry that cannot be removed stays, and so does the tick.
        QVERIFY(QFile::remove(home.dir.filePath(QStringLiteral("autostart"))));
        QTest::mouseClick(form.find<QCheckBox>("autostartSwitch"), Qt::LeftButton);
        QVERIFY(form.find<QCheckBox>("autostartSwitch")->isChecked());
        {
            FrozenFolder frozen(home);
            QVERIFY(frozen.active());
            QTest::mouseClick(form.find<QCheckBox>("autostartSwitch"), Qt::LeftButton);
            QVERIFY(form.find<QCheckBox>("autostartSwitch")->isChecked());
        }
        QCOMPARE(boxes.boxes.size(), 2);
        QVERIFY2(boxes.boxes[1].text.startsWith(QStringLiteral("Unable to remove ") + home.entry()),
                 qPrintable(boxes.boxes[1].text));
        QVERIFY(QFile::exists(home.entry()));
    }
};

QTEST_MAIN(TestAutostart)
#include "tst_autostart.moc"
