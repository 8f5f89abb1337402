// The program on a Wayland compositor (a private headless weston, started by with-weston.sh):
// the window is shown, a box and the period dialog open and close, and nothing the program
// does makes the toolkit warn on the terminal. Wayland leaves placing windows to the
// compositor, so the program must not try.
#include "app/desktop/startup.h"
#include "device/radex.h"
#include "platform/desktop/display.h"
#include "service/uploader.h"
#include "settings/settings.h"
#include "ui/perioddialog.h"
#include "uifixture.h"
#include <QAction>
#include <QApplication>
#include <QMessageBox>
#include <QPushButton>
#include <QTabWidget>
#include <QTest>
#include <QTimer>
#include <QToolButton>

namespace {

// Every message of the platform plugin, which is what reaches the terminal on Wayland.
QStringList& platformMessages() {
    static QStringList messages;
    return messages;
}
QtMessageHandler previousHandler = nullptr;

void recordPlatformMessage(QtMsgType type, const QMessageLogContext& context, const QString& text) {
    if (context.category && QByteArray(context.category).startsWith("qt.qpa"))
        platformMessages().append(QString::fromLatin1(context.category) + QStringLiteral(": ") +
                                  text);
    if (previousHandler)
        previousHandler(type, context, text);
}

struct Seen {
    bool windowExposed = false;
    bool windowMoved = true;
    bool boxExposed = false;
    QString boxText;
    bool boxClosed = false;
    bool dialogExposed = false;
    bool dialogMoved = true;
    bool dialogClosed = false;
};

// Waits for the open modal window, lets `look` see it, then closes it as its button would.
void closeModalWhenShown(const std::function<void(QWidget*)>& look) {
    QTimer::singleShot(0, [look] {
        QTRY_VERIFY_WITH_TIMEOUT(QApplication::activeModalWidget(), 5000);
        QWidget* modal = QApplication::activeModalWidget();
        look(modal);
        if (auto* box = qobject_cast<QMessageBox*>(modal))
            box->button(QMessageBox::Ok)->click();
        else
            modal->close();
    });
}

} // namespace

class TestWayland : public QObject {
    Q_OBJECT
private slots:
    void initTestCase() {
        QCOMPARE(QGuiApplication::platformName(), QStringLiteral("wayland"));
        previousHandler = qInstallMessageHandler(recordPlatformMessage);
    }
    void cleanupTestCase() { qInstallMessageHandler(previousHandler); }
    void init() { platformMessages().clear(); }

    void placingIsTheCompositorsOwn() { QVERIFY(!platform::canPlaceWindows()); }

    void windowBoxAndPeriodDialogShowWithoutWarnings() {
        SettingsFolder folder;
        Seen seen;
        StartOptions options;
        options.window.settingsPath = folder.path();
        options.window.portNames = [] { return std::vector<std::string>{"COM1"}; };
        options.whenShown = [&seen](MainWindow& form) {
            findControl<platform::Timer>(form, "versionCheckTimer")->setEnabled(false);
            seen.windowExposed = QTest::qWaitForWindowExposed(&form, 10000);
            seen.windowMoved = form.testAttribute(Qt::WA_Moved);

            closeModalWhenShown([&seen](QWidget* box) {
                seen.boxExposed = QTest::qWaitForWindowExposed(box, 10000);
                if (auto* b = qobject_cast<QMessageBox*>(box))
                    seen.boxText = b->text();
            });
            findControl<QAction>(form, "aboutAction")
                ->trigger(); // the real box, modal, until closed
            seen.boxClosed = !QApplication::activeModalWidget();

            findControl<QTabWidget>(form, "tabs")
                ->setCurrentWidget(findControl<QWidget>(form, "settingsPage"));
            closeModalWhenShown([&seen](QWidget* dialog) {
                seen.dialogExposed = QTest::qWaitForWindowExposed(dialog, 10000);
                seen.dialogMoved = dialog->testAttribute(Qt::WA_Moved);
            });
            findControl<QToolButton>(form, "periodButton")->click();
            seen.dialogClosed = !findControl<PeriodDialog>(form, "periodDialog")->isVisible();
            QTest::qWait(200); // anything the compositor answers late still reaches the log
            form.close();
        };
        QTimer watchdog;
        watchdog.setSingleShot(true);
        QObject::connect(&watchdog, &QTimer::timeout, [] { QCoreApplication::exit(99); });
        watchdog.start(30000);
        const int rc = runProgram(*qApp, options);

        QCOMPARE(rc, 0);
        QVERIFY(seen.windowExposed);
        QVERIFY(!seen.windowMoved); // not centred by the program: the compositor places it
        QVERIFY(seen.boxExposed);
        QVERIFY(seen.boxText.startsWith(QString::fromLatin1(kVersionText)));
        QVERIFY(seen.boxClosed);
        QVERIFY(seen.dialogExposed);
        QVERIFY(!seen.dialogMoved);
        QVERIFY(seen.dialogClosed);
        QVERIFY2(platformMessages().isEmpty(),
                 qPrintable(platformMessages().join(QLatin1Char('\n'))));
    }
};

QTEST_MAIN(TestWayland)
#include "tst_wayland.moc"
