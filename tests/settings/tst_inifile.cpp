// The INI rules: what reads find, and what a write changes, byte for byte.
#include "filefixture.h"
#include "platform/settingsfile/inifile.h"
#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QTest>

using platform::IniFile;

// Literal bytes, NULs included.
template <size_t N> QByteArray bytes(const char (&text)[N]) {
    return QByteArray(text, N - 1);
}

// The line ending a file without one of its own is given.
#ifdef Q_OS_WIN
const QByteArray kSystemEol = QByteArrayLiteral("\r\n");
#else
const QByteArray kSystemEol = QByteArrayLiteral("\n");
#endif

class TestIniFile : public QObject {
    Q_OBJECT

    QTemporaryDir dir_;
    QString path() const { return dir_.filePath(QStringLiteral("config.cfg")); }

private slots:
    void init() { QFile::remove(path()); }

    void writeChangesOnlyItsLine_data();
    void writeChangesOnlyItsLine();
    void read_data();
    void read();
    void readInteger_data();
    void readInteger();
    void writeIntegerIsDecimal_data();
    void writeIntegerIsDecimal();
    void longValueReadsAsFirst2047Characters();
    void damagedFileSurvivesWrite();
    void unreadableFileGivesDefaultsAndRefusesWrites();
    void defaultPathIsBesideTheExecutable();
};

void TestIniFile::writeChangesOnlyItsLine_data() {
    QTest::addColumn<bool>("exists");
    QTest::addColumn<QByteArray>("before");
    QTest::addColumn<QString>("key");
    QTest::addColumn<QString>("value");
    QTest::addColumn<QByteArray>("after");
    QTest::addColumn<QString>("readBack");

    const QString bob = QStringLiteral("bob");
    // A file with no line ending of its own gets the system's; the rows below keep theirs.
    const QByteArray created = "[MAIN]" + kSystemEol + "user=bob" + kSystemEol;
    QTest::newRow("missing file is created")
        << false << QByteArray() << "user" << bob << created << bob;
    QTest::newRow("empty file") << true << QByteArray() << "user" << bob << created << bob;
    QTest::newRow("replace in place, LF")
        << true << QByteArray("[MAIN]\nPORT=COM1\nuser=al\ninterval=60\n") << "user" << bob
        << QByteArray("[MAIN]\nPORT=COM1\nuser=bob\ninterval=60\n") << bob;
    QTest::newRow("replace in place, CRLF")
        << true << QByteArray("[MAIN]\r\nPORT=COM1\r\nuser=al\r\ninterval=60\r\n") << "user" << bob
        << QByteArray("[MAIN]\r\nPORT=COM1\r\nuser=bob\r\ninterval=60\r\n") << bob;
    QTest::newRow("mixed line endings kept")
        << true << QByteArray("[MAIN]\r\nPORT=COM1\nuser=al\r\ninterval=60\n") << "user" << bob
        << QByteArray("[MAIN]\r\nPORT=COM1\nuser=bob\r\ninterval=60\n") << bob;
    QTest::newRow("names in other case keep their spelling and blanks")
        << true << QByteArray("[main]\nport = COM1  \nInterval=60\n") << "PORT"
        << "COM7" << QByteArray("[main]\nport = COM7\nInterval=60\n") << "COM7";
    QTest::newRow("empty value replaced")
        << true << QByteArray("[MAIN]\nuser=\nPORT=COM1\n") << "user" << bob
        << QByteArray("[MAIN]\nuser=bob\nPORT=COM1\n") << bob;
    QTest::newRow("value set to empty") << true << QByteArray("[MAIN]\nuser=al\n") << "user"
                                        << QString() << QByteArray("[MAIN]\nuser=\n") << QString();
    QTest::newRow("missing key goes after the section's last key, before blanks and comments")
        << true << QByteArray("[MAIN]\nPORT=COM1\n\n; note\n[OTHER]\nx=1\n") << "user" << bob
        << QByteArray("[MAIN]\nPORT=COM1\nuser=bob\n\n; note\n[OTHER]\nx=1\n") << bob;
    QTest::newRow("missing key in an empty section")
        << true << QByteArray("[MAIN]\r\n[OTHER]\r\nx=1\r\n") << "user" << bob
        << QByteArray("[MAIN]\r\nuser=bob\r\n[OTHER]\r\nx=1\r\n") << bob;
    QTest::newRow("missing section goes at the end, in the file's line ending")
        << true << QByteArray("[OTHER]\r\nx=1\r\n") << "user" << bob
        << QByteArray("[OTHER]\r\nx=1\r\n[MAIN]\r\nuser=bob\r\n") << bob;
    QTest::newRow("last line without line ending")
        << true << QByteArray("[MAIN]\nPORT=COM1") << "user" << bob
        << QByteArray("[MAIN]\nPORT=COM1\nuser=bob\n") << bob;
    QTest::newRow("missing section after a last line without line ending")
        << true << QByteArray("; only a comment") << "user" << bob
        << "; only a comment" + kSystemEol + "[MAIN]" + kSystemEol + "user=bob" + kSystemEol << bob;
    QTest::newRow("other sections, keys and comments kept")
        << true
        << QByteArray("; top\n[A]\nPORT=elsewhere ; x\n[MAIN]\n# c\nPORT=COM1\nextra = 1\n[B]\nz\n")
        << "PORT"
        << "COM9"
        << QByteArray("; top\n[A]\nPORT=elsewhere ; x\n[MAIN]\n# c\nPORT=COM9\nextra = 1\n[B]\nz\n")
        << "COM9";
    QTest::newRow("duplicate section: the first one is used")
        << true << QByteArray("[MAIN]\nPORT=COM1\n[main]\nPORT=COM2\n") << "PORT"
        << "COM3" << QByteArray("[MAIN]\nPORT=COM3\n[main]\nPORT=COM2\n") << "COM3";
    QTest::newRow("duplicate section: a key only in the second is added to the first")
        << true << QByteArray("[MAIN]\nPORT=COM1\n[MAIN]\nuser=al\n") << "user" << bob
        << QByteArray("[MAIN]\nPORT=COM1\nuser=bob\n[MAIN]\nuser=al\n") << bob;
    QTest::newRow("duplicate key: the first one is used")
        << true << QByteArray("[MAIN]\nPORT=COM1\nPORT=COM2\n") << "PORT"
        << "COM3" << QByteArray("[MAIN]\nPORT=COM3\nPORT=COM2\n") << "COM3";
    QTest::newRow("key before any section is not in MAIN")
        << true << QByteArray("PORT=COM1\n[MAIN]\n") << "PORT"
        << "COM3" << QByteArray("PORT=COM1\n[MAIN]\nPORT=COM3\n") << "COM3";
    QTest::newRow("key whose name only starts alike")
        << true << QByteArray("[MAIN]\nPORTS=1\n") << "PORT"
        << "COM3" << QByteArray("[MAIN]\nPORTS=1\nPORT=COM3\n") << "COM3";
    QTest::newRow("commented-out key is not the key")
        << true << QByteArray("[MAIN]\n;user=old\n") << "user" << bob
        << QByteArray("[MAIN]\nuser=bob\n;user=old\n") << bob;
    QTest::newRow("section name with blanks inside the brackets")
        << true << QByteArray("[ MAIN ]\nuser=al\n") << "user" << bob
        << QByteArray("[ MAIN ]\nuser=bob\n") << bob;
    QTest::newRow("byte order mark before the first section line")
        << true << QByteArray("\xEF\xBB\xBF[MAIN]\r\nuser=al\r\n") << "user" << bob
        << QByteArray("\xEF\xBB\xBF[MAIN]\r\nuser=bob\r\n") << bob;
    QTest::newRow("line breaks in a value are left out and add no lines")
        << true << QByteArray("[MAIN]\nuser=al\n") << "user"
        << "bob\r\n[X]\nadmin=1\r" << QByteArray("[MAIN]\nuser=bob[X]admin=1\n") << "bob[X]admin=1";
    QTest::newRow("CR-only file: key found and replaced in place")
        << true << QByteArray("[MAIN]\rPORT=COM1\ruser=al\r[X]\ra=1\r") << "PORT"
        << "COM4" << QByteArray("[MAIN]\rPORT=COM4\ruser=al\r[X]\ra=1\r") << "COM4";
    QTest::newRow("CR-only file: a new key gets the file's CR")
        << true << QByteArray("[MAIN]\rPORT=COM1\r\r[X]\ra=1\r") << "user" << bob
        << QByteArray("[MAIN]\rPORT=COM1\ruser=bob\r\r[X]\ra=1\r") << bob;
    QTest::newRow("CR-only file: a new section at the end, after a last line without ending")
        << true << QByteArray("[X]\ra=1") << "user" << bob
        << QByteArray("[X]\ra=1\r[MAIN]\ruser=bob\r") << bob;
    QTest::newRow("CR-only file: a last line ending in CR gets no second ending")
        << true << QByteArray("[X]\ra=1\r") << "user" << bob
        << QByteArray("[X]\ra=1\r[MAIN]\ruser=bob\r") << bob;
    QTest::newRow("Windows-1252 bytes of another key are kept")
        << true << QByteArray("[MAIN]\r\nuser=J\xF6rg\r\nPORT=COM1\r\n") << "PORT"
        << "COM2" << QByteArray("[MAIN]\r\nuser=J\xF6rg\r\nPORT=COM2\r\n") << "COM2";
    QTest::newRow("Windows-1252 value written with the same text keeps its bytes")
        << true << QByteArray("[MAIN]\nuser=J\xF6rg \x80\n") << "user"
        << QString::fromUtf8("Jörg €") << QByteArray("[MAIN]\nuser=J\xF6rg \x80\n")
        << QString::fromUtf8("Jörg €");
    // A changed value is written in the locale's bytes: UTF-8 here, the ANSI code page on Windows.
#ifdef Q_OS_WIN
    const QByteArray changedBytes("[MAIN]\nuser=J\xF6rgen\n");
#else
    const QByteArray changedBytes("[MAIN]\nuser=J\xC3\xB6rgen\n");
#endif
    QTest::newRow("Windows-1252 value changed by the person is written anew")
        << true << QByteArray("[MAIN]\nuser=J\xF6rg\n") << "user" << QString::fromUtf8("Jörgen")
        << changedBytes << QString::fromUtf8("Jörgen");
    // The locale's bytes: UTF-8 here, the ANSI code page (1252 in a Western setup) on Windows.
#ifdef Q_OS_WIN
    const QByteArray localeBytes("[MAIN]\nuser=J\xFCrgen \x80\n");
#else
    const QByteArray localeBytes("[MAIN]\nuser=J\xC3\xBCrgen \xE2\x82\xAC\n");
#endif
    QTest::newRow("non-ASCII text as locale bytes")
        << true << QByteArray("[MAIN]\nuser=al\n") << "user" << QString::fromUtf8("Jürgen €")
        << localeBytes << QString::fromUtf8("Jürgen €");
}

void TestIniFile::writeChangesOnlyItsLine() {
    QFETCH(bool, exists);
    QFETCH(QByteArray, before);
    QFETCH(QString, key);
    QFETCH(QString, value);
    QFETCH(QByteArray, after);
    QFETCH(QString, readBack);
    if (exists)
        QVERIFY(putFile(path(), before));
    IniFile ini(path());
    ini.writeString(QStringLiteral("MAIN"), key, value);
    QCOMPARE(fileBytes(path()).value_or("<missing>"), after);
    QCOMPARE(ini.readString(QStringLiteral("MAIN"), key, QStringLiteral("<default>")), readBack);
}

void TestIniFile::read_data() {
    QTest::addColumn<bool>("exists");
    QTest::addColumn<QByteArray>("content");
    QTest::addColumn<QString>("key");
    QTest::addColumn<QString>("expected");

    const QString def = QStringLiteral("<default>");
    QTest::newRow("missing file") << false << QByteArray() << "user" << def;
    QTest::newRow("missing section") << true << QByteArray("[OTHER]\nuser=al\n") << "user" << def;
    QTest::newRow("missing key") << true << QByteArray("[MAIN]\nPORT=COM1\n") << "user" << def;
    QTest::newRow("present empty value is empty, not the default")
        << true << QByteArray("[MAIN]\nuser=\n") << "user" << QString("");
    QTest::newRow("blanks around name and value")
        << true << QByteArray("[MAIN]\n  user \t=  al b  \n") << "user"
        << "al b";
    QTest::newRow("names in other case") << true << QByteArray("[main]\nUSER=al\n") << "user"
                                         << "al";
    QTest::newRow("CRLF not part of the value")
        << true << QByteArray("[MAIN]\r\nuser=al\r\n") << "user"
        << "al";
    QTest::newRow("equals sign inside the value")
        << true << QByteArray("[MAIN]\npwd=a=b\n") << "pwd"
        << "a=b";
    QTest::newRow("key only in a duplicate section")
        << true << QByteArray("[MAIN]\nPORT=COM1\n[MAIN]\nuser=al\n") << "user" << def;
    QTest::newRow("duplicate key: the first wins")
        << true << QByteArray("[MAIN]\nuser=al\nuser=bo\n") << "user"
        << "al";
    QTest::newRow("byte order mark before the section")
        << true << QByteArray("\xEF\xBB\xBF[MAIN]\nuser=al\n") << "user"
        << "al";
    QTest::newRow("CR-only line ends")
        << true << QByteArray("[MAIN]\rPORT=COM7\ruser=al\r") << "PORT"
        << "COM7";
    QTest::newRow("CR-only: a key on the next line after CR LF CR")
        << true << QByteArray("[MAIN]\r\n\ruser=al\r") << "user"
        << "al";
    QTest::newRow("bytes that are not UTF-8 read as Windows-1252")
        << true << QByteArray("[MAIN]\nuser=J\xF6rg \x80\x9C\x81\n") << "user"
        << QString::fromUtf8("Jörg €œ\u0081");
#ifndef Q_OS_WIN // Windows reads the file in its ANSI code page, as its own INI functions do
    QTest::newRow("UTF-8 stays UTF-8")
        << true << QByteArray("[MAIN]\nuser=J\xC3\xB6rg\n") << "user" << QString::fromUtf8("Jörg");
#endif
    QTest::newRow("NUL bytes and garbage around the key")
        << true << bytes("\x00\xFF\xFE[\x01\n[MAIN]\nno equals\n\x00x=\x00\nuser=al\n") << "user"
        << "al";
}

void TestIniFile::read() {
    QFETCH(bool, exists);
    QFETCH(QByteArray, content);
    QFETCH(QString, key);
    QFETCH(QString, expected);
    if (exists)
        QVERIFY(putFile(path(), content));
    const IniFile ini(path());
    QCOMPARE(ini.readString(QStringLiteral("MAIN"), key, QStringLiteral("<default>")), expected);
}

void TestIniFile::readInteger_data() {
    QTest::addColumn<QByteArray>("text");
    QTest::addColumn<int>("expected");
    const int def = 30;
    QTest::newRow("60") << QByteArray("60") << 60;
    QTest::newRow("' 60'") << QByteArray(" 60") << 60;
    QTest::newRow("-5") << QByteArray("-5") << -5;
    QTest::newRow("+7") << QByteArray("+7") << 7;
    QTest::newRow("$3C") << QByteArray("$3C") << 60;
    QTest::newRow("0x3C") << QByteArray("0x3C") << 60;
    QTest::newRow("0X3c") << QByteArray("0X3c") << 60;
    QTest::newRow("-$3C") << QByteArray("-$3C") << -60;
    QTest::newRow("abc") << QByteArray("abc") << def;
    QTest::newRow("empty") << QByteArray("") << def;
    QTest::newRow("12abc") << QByteArray("12abc") << def;
    QTest::newRow("sign only") << QByteArray("-") << def;
    QTest::newRow("$ only") << QByteArray("$") << def;
    QTest::newRow("0x only") << QByteArray("0x") << def;
    QTest::newRow("hex digits without marker") << QByteArray("3C") << def;
    QTest::newRow("blank inside") << QByteArray("6 0") << def;
    QTest::newRow("2147483647") << QByteArray("2147483647") << 2147483647;
    QTest::newRow("2147483648") << QByteArray("2147483648") << def;
    QTest::newRow("-2147483648") << QByteArray("-2147483648") << int(-2147483648LL);
    QTest::newRow("-2147483649") << QByteArray("-2147483649") << def;
    QTest::newRow("$7FFFFFFF") << QByteArray("$7FFFFFFF") << 2147483647;
    QTest::newRow("$80000000") << QByteArray("$80000000") << def;
    QTest::newRow("many digits") << QByteArray("99999999999999999999999") << def;
}

void TestIniFile::readInteger() {
    QFETCH(QByteArray, text);
    QFETCH(int, expected);
    QVERIFY(putFile(path(), "[MAIN]\ninterval=" + text + "\n"));
    const IniFile ini(path());
    QCOMPARE(ini.readInteger(QStringLiteral("MAIN"), QStringLiteral("interval"), 30), expected);
}

void TestIniFile::writeIntegerIsDecimal_data() {
    QTest::addColumn<int>("value");
    QTest::addColumn<QByteArray>("line");
    QTest::newRow("600") << 600 << QByteArray("interval=600");
    QTest::newRow("-5") << -5 << QByteArray("interval=-5");
    QTest::newRow("lowest") << int(-2147483648LL) << QByteArray("interval=-2147483648");
}

void TestIniFile::writeIntegerIsDecimal() {
    QFETCH(int, value);
    QFETCH(QByteArray, line);
    IniFile ini(path());
    ini.writeInteger(QStringLiteral("MAIN"), QStringLiteral("interval"), value);
    QCOMPARE(fileBytes(path()).value_or(""), "[MAIN]" + kSystemEol + line + kSystemEol);
    QCOMPARE(ini.readInteger(QStringLiteral("MAIN"), QStringLiteral("interval"), 30), value);
}

void TestIniFile::longValueReadsAsFirst2047Characters() {
    QString value;
    for (int i = 0; i < 3000; ++i)
        value += QChar(u'a' + i % 26);
    IniFile ini(path());
    ini.writeString(QStringLiteral("MAIN"), QStringLiteral("user"), value);
    QVERIFY(fileBytes(path()).value_or("").contains(value.toLatin1())); // the write keeps all
    QCOMPARE(ini.readString(QStringLiteral("MAIN"), QStringLiteral("user"), QString()),
             value.left(2047));
}

void TestIniFile::damagedFileSurvivesWrite() {
    QByteArray garbage = bytes("\xEF\xBB\xBF\x00\x01\x02\xFF\xFE binary\x00[\n");
    garbage += "no equals sign on this line\n";
    garbage += QByteArray(200000, 'x') + "\n";
    garbage += "[MAIN\n=\n[]\n[MAIN]\nPORT=COM1\n";
    garbage += bytes("\x00\x00\x00") + QByteArray(70000, '=') + "\n";
    garbage += QByteArray(1000, '[') + "\r\r\n";
    QVERIFY(putFile(path(), garbage));
    IniFile ini(path());
    QCOMPARE(ini.readString(QStringLiteral("MAIN"), QStringLiteral("PORT"), QString()), "COM1");
    ini.writeString(QStringLiteral("MAIN"), QStringLiteral("PORT"), QStringLiteral("COM4"));
    QByteArray expected = garbage;
    expected.replace("PORT=COM1", "PORT=COM4");
    QCOMPARE(fileBytes(path()).value_or(""), expected);
    ini.writeString(QStringLiteral("MAIN"), QStringLiteral("user"), QStringLiteral("bob"));
    QCOMPARE(ini.readString(QStringLiteral("MAIN"), QStringLiteral("user"), QString()), "bob");
    QVERIFY(fileBytes(path()).value_or("").startsWith(garbage.left(garbage.indexOf("PORT="))));
}

void TestIniFile::unreadableFileGivesDefaultsAndRefusesWrites() {
    // A folder where the file should be: it cannot be read, nor may it be replaced.
    QVERIFY(QDir(dir_.path()).mkdir(QStringLiteral("config.cfg")));
    IniFile ini(path());
    QCOMPARE(ini.readString(QStringLiteral("MAIN"), QStringLiteral("PORT"), QStringLiteral("COM1")),
             "COM1");
    QCOMPARE(ini.readInteger(QStringLiteral("MAIN"), QStringLiteral("interval"), 30), 30);
    try {
        ini.writeString(QStringLiteral("MAIN"), QStringLiteral("PORT"), QStringLiteral("COM2"));
        QFAIL("the write was not refused");
    } catch (const platform::SettingsWriteError& e) {
        QCOMPARE(e.message(), "Unable to write to " + path());
    }
    QVERIFY(QFileInfo(path()).isDir());
    QVERIFY(QDir(dir_.path()).rmdir(QStringLiteral("config.cfg")));
}

void TestIniFile::defaultPathIsBesideTheExecutable() {
#ifdef Q_OS_WIN
    // Started by its full path (ctest does), so the command line names the executable.
    const QString exeFolder = QFileInfo(QCoreApplication::arguments().constFirst()).canonicalPath();
#else
    const QString exeFolder = QFileInfo(QStringLiteral("/proc/self/exe")).canonicalPath();
#endif
    const QString before = QDir::currentPath();
    QVERIFY(QDir::setCurrent(dir_.path()));
    const QString path = IniFile::defaultPath();
    QVERIFY(QDir::setCurrent(before));
    QCOMPARE(QFileInfo(QFileInfo(path).path()).canonicalFilePath(), exeFolder);
    QCOMPARE(QFileInfo(path).fileName(), "config.cfg");
}

QTEST_GUILESS_MAIN(TestIniFile)
#include "tst_inifile.moc"
