#include "service/uploader.h"
#include "tests/support/ordinaryuser.h"
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>
#include <sys/stat.h>
#include <sysexits.h>
#include <unistd.h>

namespace {

enum class Setup { Missing, Folder, Fifo, TooLarge, NoPermission, NoPortKey, EmptyPort };

struct Run {
    bool finished = false;
    int status = -1;
    QString output;
};

} // namespace

Q_DECLARE_METATYPE(Setup)

class StationSettingsTest : public QObject {
    Q_OBJECT

    QTemporaryDir work_;
    QString config_;

    // The station on `config_` as an ordinary user, its state folder its own.
    QProcess* start(QProcess& p) {
        const QString state = work_.filePath(QStringLiteral("state"));
        QDir().mkpath(state);
        giveToOrdinaryUser(state);
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("HOME"), work_.path());
        env.insert(QStringLiteral("STATE_DIRECTORY"), state);
        env.insert(QStringLiteral("XDG_CONFIG_HOME"), work_.filePath(QStringLiteral("xdg")));
        env.insert(QStringLiteral("LC_ALL"), QStringLiteral("C.UTF-8"));
        env.remove(QStringLiteral("NOTIFY_SOCKET"));
        p.setProcessEnvironment(env);
        p.setProcessChannelMode(QProcess::MergedChannels);
        p.setChildProcessModifier([] {
            if (!becomeOrdinaryUser())
                _exit(126);
        });
        p.start(QStringLiteral(STATION_PROGRAM), {QStringLiteral("--config"), config_});
        return &p;
    }

    void writeConfig(const QByteArray& bytes) {
        QFile f(config_);
        QVERIFY(f.open(QIODevice::WriteOnly));
        QCOMPARE(f.write(bytes), bytes.size());
    }

private slots:
    void initTestCase() {
        QVERIFY(work_.isValid());
        QVERIFY(giveToOrdinaryUser(work_.path()));
    }

    void init() {
        QDir(work_.path()).removeRecursively();
        QVERIFY(QDir().mkpath(work_.path()));
        QVERIFY(giveToOrdinaryUser(work_.path()));
        config_ = work_.filePath(QStringLiteral("config.cfg"));
    }

    void endsWithTheCause_data() {
        QTest::addColumn<Setup>("setup");
        QTest::addColumn<QString>("line"); // %1: the settings file
        const QString cannotRead = QStringLiteral("[ERROR] Cannot read the settings file %1: ");
        const QString noPort = QStringLiteral("[ERROR] The settings file %1 names no port: PORT in "
                                              "[MAIN] is missing or empty (for example "
                                              "PORT=/dev/ttyUSB0).");
        QTest::newRow("missing") << Setup::Missing
                                 << cannotRead + QStringLiteral("does not exist.");
        QTest::newRow("folder") << Setup::Folder << cannotRead + QStringLiteral("is a folder.");
        QTest::newRow("fifo") << Setup::Fifo
                              << cannotRead + QStringLiteral("is not a regular file.");
        QTest::newRow("1 MiB and a byte")
            << Setup::TooLarge << cannotRead + QStringLiteral("is larger than 1 MiB.");
        QTest::newRow("mode 000") << Setup::NoPermission
                                  << cannotRead + QStringLiteral("permission denied.");
        QTest::newRow("no PORT key") << Setup::NoPortKey << noPort;
        QTest::newRow("empty PORT") << Setup::EmptyPort << noPort;
    }

    // Each is told once, in words that name the file and the cause, and ends the station with
    // the status that keeps systemd from starting it again and again; never the desktop's
    // pointer to a Settings tab.
    void endsWithTheCause() {
        QFETCH(Setup, setup);
        QFETCH(QString, line);
        const QByteArray valid = "[MAIN]\r\nPORT=/dev/ttyS0\r\nuser=someone\r\ninterval=60\r\n";
        switch (setup) {
        case Setup::Missing:
            break;
        case Setup::Folder:
            QVERIFY(QDir().mkdir(config_));
            break;
        case Setup::Fifo:
            QCOMPARE(::mkfifo(QFile::encodeName(config_).constData(), 0644), 0);
            break;
        case Setup::TooLarge:
            // Valid settings up front: only the size is wrong.
            writeConfig(valid + QByteArray(1024 * 1024 + 1 - valid.size(), ';'));
            QCOMPARE(QFileInfo(config_).size(), 1024 * 1024 + 1);
            break;
        case Setup::NoPermission:
            writeConfig(valid);
            QVERIFY(giveToOrdinaryUser(config_));
            QCOMPARE(::chmod(QFile::encodeName(config_).constData(), 0), 0);
            break;
        case Setup::NoPortKey:
            writeConfig("[MAIN]\r\nuser=someone\r\ninterval=60\r\n[PORTS]\r\nPORT=/dev/ttyS0\r\n");
            break;
        case Setup::EmptyPort:
            writeConfig("[MAIN]\r\nPORT=  \r\nuser=someone\r\n");
            break;
        }
        QProcess p;
        start(p);
        QVERIFY2(p.waitForFinished(10000), "the station did not end by itself");
        const QString output = QString::fromUtf8(p.readAll());
        QCOMPARE(p.exitStatus(), QProcess::NormalExit);
        QVERIFY2(p.exitCode() == EX_CONFIG, qPrintable(output));
        const QString expected =
            line.arg(config_) + QStringLiteral(" The station ends (status 78, a settings error: "
                                               "start it again once the file is mended).");
        QCOMPARE(output.count(expected), 1);
        QVERIFY2(!output.contains(kPortNotSelectedText), qPrintable(output));
    }

    // A port named that is not there is no settings error: it is named with its key and file
    // and looked for again, the station staying up for it.
    void portNotThereIsWaitedFor() {
        const QString port = QStringLiteral("/dev/ttyHalvexNotThere");
        writeConfig("[MAIN]\r\nPORT=" + QFile::encodeName(port) +
                    "\r\nuser=someone\r\ninterval=60\r\n");
        QProcess p;
        start(p);
        const QString expected = QStringLiteral("[ERROR] The port %1 (PORT in %2) is not present; "
                                                "looking for it again every 60 s.")
                                     .arg(port, config_);
        QString output;
        QTRY_VERIFY2_WITH_TIMEOUT((output += QString::fromUtf8(p.readAll())).contains(expected),
                                  qPrintable(output), 10000);
        QCOMPARE(p.state(), QProcess::Running);
        p.terminate();
        QVERIFY(p.waitForFinished(10000));
        output += QString::fromUtf8(p.readAll());
        QCOMPARE(p.exitCode(), 0);
        QCOMPARE(output.count(expected), 1);
        QVERIFY2(!output.contains(kPortNotSelectedText), qPrintable(output));
    }
};

QTEST_GUILESS_MAIN(StationSettingsTest)
#include "tst_stationsettings.moc"
