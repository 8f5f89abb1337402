// The first minimise to the tray of a run says where the program went, once; a left click on
// the icon, which the user made, says nothing.
#include "platform/desktop/trayicon.h"
#include "tests/ui/uifixture.h"
#include <QtTest>

class TestTrayNotice : public QObject {
    Q_OBJECT
private slots:
    void firstMinimiseTellsOnce() {
        QStringList notices;
        platform::TrayIcon::setMessageSeam(
            [&](const QString& title, const QString& text, QSystemTrayIcon::MessageIcon) {
                notices << title + QStringLiteral(": ") + text;
            });
        SettingsFolder folder;
        auto form = WindowRig(folder.path());
        form->show();
        QVERIFY(QTest::qWaitForWindowExposed(form.get()));
        QVERIFY(form.find<platform::TrayIcon>("trayIcon")->isIconHosted());
        const QString notice = QString::fromLatin1(kApplicationTitle) + QStringLiteral(": ") +
                               QString::fromUtf8(platform::kInTrayNotice);

        form.find<platform::TrayIcon>("trayIcon")
            ->handleActivation(QSystemTrayIcon::Trigger); // to the tray by a click
        QTRY_VERIFY(!form->isVisible());
        QVERIFY(!notices.contains(notice));
        form.find<platform::TrayIcon>("trayIcon")->handleActivation(QSystemTrayIcon::Trigger);
        QTRY_VERIFY(form->isVisible());

        for (int round = 0; round < 2; ++round) {
            form->showMinimized();
            QTRY_VERIFY(!form->isVisible()); // in the tray, no taskbar button
            QCOMPARE(notices.count(notice), 1);
            form.find<platform::TrayIcon>("trayIcon")->restoreFromTray();
            QTRY_VERIFY(form->isVisible() && !form->isMinimized());
        }
        platform::TrayIcon::setMessageSeam({});
    }
};

QTEST_MAIN(TestTrayNotice)
#include "tst_traynotice_win.moc"
