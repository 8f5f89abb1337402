// The password, once typed into the real main window and used by uploads that the service
// refuses and then fails, is found nowhere the user or another program can read it: not in
// the settings file, the log view, the tray hint, the message boxes or the command line.
#include "common/program.h"
#include "httpserver/testhttpserver.h"
#include "platform/desktop/trayicon.h"
#include "platform/http/httpfetch.h"
#include "tests/ui/uifixture.h"
#include "tools/radexsim/radexsim.h"
#include "ui/logview/logview.h"
#include <QCheckBox>
#include <QComboBox>
#include <QLineEdit>
#include <QTest>
#include <QToolButton>

namespace {

const QString kPassword = QString::fromUtf8("Pw&=\u00fc 9!kq");
// As the query carries it: the bytes of the system's code page (UTF-8 here, 1252 in the
// Windows test prefix).
#ifdef Q_OS_WIN
const QByteArray kEncoded = "Pw%26%3D%FC%209%21kq";
#else
const QByteArray kEncoded = "Pw%26%3D%C3%BC%209%21kq";
#endif

// Every form in which the password could show: as typed, its UTF-8 and UTF-16 bytes, the
// percent-encoded query value, and a part long enough to give it away.
QList<QByteArray> forms() {
    QByteArray utf16(reinterpret_cast<const char*>(kPassword.utf16()), kPassword.size() * 2);
    return {kPassword.toUtf8(), kPassword.toLatin1(), utf16, kEncoded, "Pw&=", "9!kq", "%209%21"};
}

QString leak(const QByteArray& where) {
    for (const QByteArray& form : forms())
        if (where.contains(form))
            return QString::fromLatin1(form.toHex());
    return {};
}

// Key by key; the one letter beyond ASCII comes as the key event a keyboard layout sends.
void type(QWidget* w, const QString& text) {
    for (const QChar c : text) {
        if (c.unicode() < 0x80)
            QTest::keyClick(w, char(c.unicode()));
        else
            QTest::sendKeyEvent(QTest::Click, w, Qt::Key_Udiaeresis, QString(c), Qt::NoModifier);
    }
}

QByteArray procFile(const char* path) {
    QFile f(QString::fromLatin1(path));
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

} // namespace

class TestSecrets : public QObject {
    Q_OBJECT
private slots:
    void passwordIsNowhereAfterFailedUploads() {
        radexsim::Simulator sim;
        sim.setCpm(25);
        testhttp::Server server;
        server.setReply(testhttp::Reply::text("User name or password incorrect"));
        testhttp::useProxy(server.proxyUrl());
        qunsetenv("no_proxy");

        SettingsFolder folder;
        folder.put("[MAIN]\r\nPORT=" + QByteArray::fromStdString(sim.slavePath()) +
                   "\r\nuser=alice\r\ninterval=600\r\n");
        BoxRecorder boxes;
        auto form = WindowRig(folder.path(), {sim.slavePath()});
        form->show();
        form.find<QTabWidget>("tabs")->setCurrentWidget(form.find<QWidget>("settingsPage"));
        form.find<QLineEdit>("passwordEdit")->setFocus();
        form.find<QLineEdit>("passwordEdit")->selectAll();
        type(form.find<QLineEdit>("passwordEdit"), kPassword);
        QCOMPARE(form.find<QLineEdit>("passwordEdit")->text(), kPassword);

        // Uploading on: a reading and a submission, which the service refuses.
        form.find<QTabWidget>("tabs")->setCurrentWidget(form.find<QWidget>("statusPage"));
        form.find<QCheckBox>("uploadSwitch")->click();
        QVERIFY(form.find<QCheckBox>("uploadSwitch")->isChecked());
        QTRY_COMPARE_WITH_TIMEOUT(server.requestCount(), 1, 10000);
        QTRY_VERIFY(!form.find<platform::HttpFetch>("submissionFetch")->isBusy());
        // The credentials check, which fails: the service answers nothing.
        server.setReply(testhttp::Reply::empty());
        form.find<QToolButton>("checkCredentialsButton")->click();
        QTRY_COMPARE_WITH_TIMEOUT(server.requestCount(), 2, 10000);
        QTRY_VERIFY(!form.find<platform::HttpFetch>("submissionFetch")->isBusy());
        form.find<QCheckBox>("uploadSwitch")->click();
        QVERIFY(!form.find<QCheckBox>("uploadSwitch")->isChecked());

        // The password did go out, in the query, so the search below looks for the real thing.
        for (const testhttp::Request& r : server.requests())
            QVERIFY2(r.line.contains("&password=" + kEncoded + "&"), r.line.constData());
        const QString logView = form.find<LogView>("logView")->toPlainText();
        QVERIFY2(logView.contains(QStringLiteral("[INFO] Info collected. CPM:25")),
                 qPrintable(logView));
        QVERIFY2(logView.contains(QStringLiteral("[ERROR] Uploading of info to halvex failed!")),
                 qPrintable(logView));
        QStringList boxTexts;
        for (const BoxRequest& box : boxes.boxes)
            boxTexts << box.title + ": " + box.text;
        QVERIFY2(boxTexts.contains(QStringLiteral("Error: User name or Password are incorrect !")),
                 qPrintable(boxTexts.join('\n')));

        const QByteArray file = folder.bytes().value_or(QByteArray());
        // Protected by the system's holder: the key file here, DPAPI on Windows.
#ifdef Q_OS_WIN
        QVERIFY(file.contains("\r\npwd=HXW1:"));
#else
        QVERIFY(file.contains("\r\npwd=HXF1:"));
#endif
        QVERIFY2(leak(file).isEmpty(), qPrintable("settings file: " + leak(file)));
        QVERIFY2(leak(logView.toUtf8()).isEmpty(),
                 qPrintable("log view: " + leak(logView.toUtf8())));
        QVERIFY(!logView.contains(QStringLiteral("password=")) &&
                !logView.contains(QStringLiteral("halvex.php")));
        const QString hint = form.find<platform::TrayIcon>("trayIcon")->hint();
        QVERIFY2(hint.contains(QStringLiteral("CPM:25")), qPrintable(hint)); // the hint was set
        QVERIFY2(leak(hint.toUtf8()).isEmpty(), qPrintable("tray hint: " + leak(hint.toUtf8())));
        const QString tip = form.find<platform::TrayIcon>("trayIcon")->native().toolTip();
        QVERIFY2(leak(tip.toUtf8()).isEmpty(), qPrintable("tray tool tip: " + leak(tip.toUtf8())));
        const QByteArray shown = boxTexts.join('\n').toUtf8();
        QVERIFY2(leak(shown).isEmpty(), qPrintable("message boxes: " + leak(shown)));
        const QByteArray cmdline = procFile("/proc/self/cmdline");
        QVERIFY(!cmdline.isEmpty());
        QVERIFY2(leak(cmdline).isEmpty(), qPrintable("command line: " + leak(cmdline)));
        const QByteArray environment = procFile("/proc/self/environ");
        QVERIFY2(leak(environment).isEmpty(), qPrintable("environment: " + leak(environment)));
        testhttp::useProxy({});
    }
};

QTEST_MAIN(TestSecrets)
#include "tst_secrets.moc"
