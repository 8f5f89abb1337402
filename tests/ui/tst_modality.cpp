// While a box or the period dialog is open, the main window takes no input, but the program's
// other windows (the tray icon and its menu are windows of their own) still do.
#include "common/boxes.h"
#include "device/radex.h"
#include "service/uploader.h"
#include "settings/settings.h"
#include "ui/perioddialog.h"
#include "uifixture.h"
#include <QApplication>
#include <QCheckBox>
#include <QMessageBox>
#include <QPushButton>
#include <QTest>
#include <QTimer>

class TestModality : public QObject {
    Q_OBJECT
private slots:

    void openWindowsBlockOnlyTheMainWindow_data() {
        QTest::addColumn<int>("opener");
        QTest::newRow("error box") << 0;
        QTest::newRow("question box") << 1;
        QTest::newRow("period dialog") << 2;
    }
    void openWindowsBlockOnlyTheMainWindow() {
        QFETCH(int, opener);
        SettingsFolder folder;
        auto form = WindowRig(folder.path());
        form->show();
        QVERIFY(QTest::qWaitForWindowExposed(form.get()));
        PeriodDialog dialog(form->settings(), form.get());

        // Stands in for the tray icon's own window and its menu.
        QPushButton other(QStringLiteral("Quit"));
        other.show();
        QVERIFY(QTest::qWaitForWindowExposed(&other));
        int otherClicks = 0;
        connect(&other, &QPushButton::clicked, [&] { ++otherClicks; });

        bool checkedWhileOpen = false;
        QTimer::singleShot(0, [&] {
            QTRY_VERIFY(QApplication::activeModalWidget());
            QWidget* modal = QApplication::activeModalWidget();
            // Clicks through the windows, as the window system delivers them, so that modality
            // applies (a click sent to a widget directly would bypass it).
            QTest::mouseClick(other.windowHandle(), Qt::LeftButton, {}, other.rect().center());
            const QPoint box =
                form.find<QCheckBox>("uploadSwitch")->mapTo(form.get(), QPoint(8, 9));
            QTest::mouseClick(form->windowHandle(), Qt::LeftButton, {}, box);
            checkedWhileOpen = true;
            modal->close();
        });
        if (opener == 0)
            errorBox(QStringLiteral("Error checking for new version."));
        else if (opener == 1)
            questionBox(QStringLiteral("New version available, download now?"));
        else
            dialog.exec();

        QVERIFY(checkedWhileOpen);
        QCOMPARE(otherClicks, 1);
        QVERIFY(
            !form.find<QCheckBox>("uploadSwitch")->isChecked()); // the main window took no input
    }
};

QTEST_MAIN(TestModality)
#include "tst_modality.moc"
