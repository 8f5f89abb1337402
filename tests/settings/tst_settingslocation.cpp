// Where config.cfg is kept: the portable folder beside the program, or the user's config folder.
// (A read-only program folder, which root cannot have without a read-only mount, is covered by
// the station's end-to-end test.)
#include "settings/settingslocation.h"
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QtTest>

class TestSettingsLocation : public QObject {
    Q_OBJECT
    QTemporaryDir root_;

    QString at(const QString& name) const { return root_.filePath(name); }

private slots:
    void init() {
        QVERIFY(QDir(at(QStringLiteral("home"))).removeRecursively());
        QVERIFY(QDir().mkpath(at(QStringLiteral("home"))));
        qputenv("HOME", QFile::encodeName(at(QStringLiteral("home"))));
    }

    void place_data() {
        QTest::addColumn<QString>("programFolder"); // below the test's folder, unless absolute
        QTest::addColumn<bool>("fileBeside");
        QTest::addColumn<QByteArray>("configHome"); // "@" stands for the test's folder
        QTest::addColumn<QString>("expected");
        QTest::newRow("writable folder: beside the program")
            << "portable" << false << QByteArray("@/xdg") << "portable/config.cfg";
        QTest::newRow("folder holding config.cfg: beside the program")
            << "holder" << true << QByteArray("@/xdg") << "holder/config.cfg";
        QTest::newRow("no such folder: XDG_CONFIG_HOME")
            << "gone/bin" << false << QByteArray("@/xdg") << "xdg/halvex-radex/config.cfg";
        QTest::newRow("no XDG_CONFIG_HOME: ~/.config")
            << "gone/bin" << false << QByteArray() << "home/.config/halvex-radex/config.cfg";
        // Root can write /usr/bin, but an installed copy never keeps its settings there.
        QTest::newRow("installed in /usr/bin: XDG_CONFIG_HOME")
            << "/usr/bin" << false << QByteArray("@/xdg") << "xdg/halvex-radex/config.cfg";
        QTest::newRow("installed in /usr/local/bin: XDG_CONFIG_HOME")
            << "/usr/local/bin" << false << QByteArray("@/xdg") << "xdg/halvex-radex/config.cfg";
        QTest::newRow("started through a link to /usr/bin: XDG_CONFIG_HOME")
            << "link-to-usr-bin" << false << QByteArray("@/xdg") << "xdg/halvex-radex/config.cfg";
        QTest::newRow("a relative XDG_CONFIG_HOME is ignored")
            << "gone/bin" << false << QByteArray("relative/xdg")
            << "home/.config/halvex-radex/config.cfg";
    }
    void place() {
        QFETCH(QString, programFolder);
        QFETCH(bool, fileBeside);
        QFETCH(QByteArray, configHome);
        QFETCH(QString, expected);
        const bool absolute = programFolder.startsWith(QLatin1Char('/'));
        const QString folder = absolute ? programFolder : at(programFolder);
        if (programFolder == QLatin1String("link-to-usr-bin"))
            QVERIFY(QFile::exists(folder) || QFile::link(QStringLiteral("/usr/bin"), folder));
        else if (!absolute && !programFolder.startsWith(QLatin1String("gone")))
            QVERIFY(QDir().mkpath(folder));
        if (fileBeside) {
            QFile f(folder + QStringLiteral("/config.cfg"));
            QVERIFY(f.open(QIODevice::WriteOnly));
        }
        if (configHome.isEmpty())
            qunsetenv("XDG_CONFIG_HOME");
        else
            qputenv("XDG_CONFIG_HOME", configHome.replace('@', QFile::encodeName(root_.path())));
        const QString path = settings::settingsFilePathFor(folder);
        QCOMPARE(path, at(expected));
        // The folder the file goes into exists, so the first write can be made.
        QVERIFY(QFileInfo(QFileInfo(path).path()).isDir());
        QVERIFY(!QFileInfo::exists(at(QStringLiteral("gone"))));
    }
};

QTEST_GUILESS_MAIN(TestSettingsLocation)
#include "tst_settingslocation.moc"
