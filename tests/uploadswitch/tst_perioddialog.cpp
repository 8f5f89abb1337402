// The period dialog on real widgets and a real settings file.
#include "common/boxes.h"
#include "platform/desktop/skin.h"
#include "platform/settingsfile/inifile.h"
#include "platform/timer/timer.h"
#include "settings/settings.h"
#include "tests/ui/uifixture.h"
#include "ui/perioddialog.h"
#include <QAbstractButton>
#include <QApplication>
#include <QLabel>
#include <QScrollBar>
#include <QStyle>
#include <QStyleOptionSlider>
#include <QTimer>
#include <QtTest>
#include <functional>

namespace {

// Opens the dialog the way the button does and runs `whileOpen` inside its modal loop. A
// watchdog ends the loop if the test forgot to close it, so a fault cannot hang the run.
void openDialog(PeriodDialog& dialog, const QWidget& mainWindow,
                const std::function<void(PeriodDialog&)>& whileOpen) {
    QTimer::singleShot(0, &dialog, [&] { whileOpen(dialog); });
    QTimer watchdog;
    watchdog.setSingleShot(true);
    QObject::connect(&watchdog, &QTimer::timeout, &dialog, [&] {
        if (dialog.isVisible())
            dialog.done(QDialog::Rejected);
    });
    watchdog.start(10000);
    onPeriodButtonClicked(dialog, mainWindow);
}

QPoint trackPoint(QScrollBar* bar, bool afterThumb) {
    QStyleOptionSlider option;
    option.initFrom(bar);
    option.orientation = bar->orientation();
    option.minimum = bar->minimum();
    option.maximum = bar->maximum();
    option.sliderPosition = bar->sliderPosition();
    option.sliderValue = bar->value();
    option.singleStep = bar->singleStep();
    option.pageStep = bar->pageStep();
    option.upsideDown = bar->invertedAppearance();
    const QRect groove = bar->style()->subControlRect(QStyle::CC_ScrollBar, &option,
                                                      QStyle::SC_ScrollBarGroove, bar);
    const QRect thumb = bar->style()->subControlRect(QStyle::CC_ScrollBar, &option,
                                                     QStyle::SC_ScrollBarSlider, bar);
    const int x =
        afterThumb ? (thumb.right() + groove.right()) / 2 : (groove.left() + thumb.left()) / 2;
    return QPoint(x, groove.center().y());
}

} // namespace

class TestPeriodDialog : public QObject {
    Q_OBJECT
    std::unique_ptr<SettingsFolder> folder;
    std::unique_ptr<Settings> settings;
    std::unique_ptr<BoxRecorder> boxes;
    std::unique_ptr<QWidget> mainWindow;

private slots:
    void initTestCase() { platform::applySkin(*qApp); }
    void init() {
        folder = std::make_unique<SettingsFolder>();
        boxes = std::make_unique<BoxRecorder>();
        settings = std::make_unique<Settings>(folder->path());
        settings->open();
        mainWindow = std::make_unique<QWidget>();
        mainWindow->setFixedSize(294, 151);
        mainWindow->move(200, 100);
        mainWindow->show();
    }
    void cleanup() {
        mainWindow.reset();
        boxes.reset();
        settings.reset();
        folder.reset();
    }

    void looksAsDesigned() {
        PeriodDialog dialog(*settings);
        QVERIFY(!dialog.isVisible());
        QCOMPARE(dialog.windowTitle(), QStringLiteral("Set submission period"));
        const Qt::WindowFlags flags = dialog.windowFlags();
        QVERIFY(flags & Qt::WindowCloseButtonHint);
        QVERIFY(!(flags & Qt::WindowMinimizeButtonHint));
        QVERIFY(!(flags & Qt::WindowMaximizeButtonHint));
        QCOMPARE(dialog.minimumSize(), QSize(234, 118));
        QCOMPARE(dialog.maximumSize(), QSize(234, 118));
        QCOMPARE(findControl<QLabel>(dialog, "periodPanel")->geometry(), QRect(64, 17, 105, 41));
        QCOMPARE(findControl<QLabel>(dialog, "periodPanel")->text(), QStringLiteral("30 sec."));
        QCOMPARE(findControl<QLabel>(dialog, "periodPanel")->font().pixelSize(), 19);
        QCOMPARE(findControl<QScrollBar>(dialog, "periodSlider")->geometry(),
                 QRect(29, 74, 177, 17));
        QCOMPARE(findControl<QScrollBar>(dialog, "periodSlider")->orientation(), Qt::Horizontal);
        QCOMPARE(findControl<QScrollBar>(dialog, "periodSlider")->minimum(), 30);
        QCOMPARE(findControl<QScrollBar>(dialog, "periodSlider")->maximum(), 600);
        QCOMPARE(findControl<QScrollBar>(dialog, "periodSlider")->value(), 30);
        QCOMPARE(findControl<QScrollBar>(dialog, "periodSlider")->singleStep(), 1);
        QCOMPARE(findControl<QScrollBar>(dialog, "periodSlider")->pageStep(), 1);
        QVERIFY(findControl<QScrollBar>(dialog, "periodSlider")->focusPolicy() & Qt::TabFocus);
        QCOMPARE(dialog.findChildren<QAbstractButton*>().size(), 0);
    }

    // Every way the user moves the slider steps by 1, and the panel follows.
    void userInputStepsByOne_data() {
        QTest::addColumn<QString>("input");
        QTest::addColumn<int>("from");
        QTest::addColumn<int>("to");
        QTest::newRow("track after the thumb") << "track-after" << 300 << 301;
        QTest::newRow("track before the thumb") << "track-before" << 300 << 299;
        QTest::newRow("right arrow key") << "key-right" << 45 << 46;
        QTest::newRow("left arrow key") << "key-left" << 45 << 44;
        QTest::newRow("page down key") << "key-pagedown" << 45 << 46;
        QTest::newRow("page up key") << "key-pageup" << 45 << 44;
        QTest::newRow("left arrow key at the minimum") << "key-left" << 30 << 30;
        QTest::newRow("right arrow key at the maximum") << "key-right" << 600 << 600;
    }
    void userInputStepsByOne() {
        QFETCH(QString, input);
        QFETCH(int, from);
        QFETCH(int, to);
        PeriodDialog dialog(*settings);
        dialog.show();
        QVERIFY(QTest::qWaitForWindowExposed(&dialog));
        QScrollBar* bar = findControl<QScrollBar>(dialog, "periodSlider");
        bar->setValue(from);
        if (input.startsWith("track"))
            QTest::mouseClick(bar, Qt::LeftButton, {}, trackPoint(bar, input == "track-after"));
        else if (input == "key-right")
            QTest::keyClick(bar, Qt::Key_Right);
        else if (input == "key-left")
            QTest::keyClick(bar, Qt::Key_Left);
        else if (input == "key-pagedown")
            QTest::keyClick(bar, Qt::Key_PageDown);
        else if (input == "key-pageup")
            QTest::keyClick(bar, Qt::Key_PageUp);
        QCOMPARE(bar->value(), to);
        QCOMPARE(findControl<QLabel>(dialog, "periodPanel")->text(),
                 QString::number(to) + QStringLiteral(" sec."));
        dialog.hide();
    }

    // The stored period opens clamped, and a close without touching the slider stores what
    // the dialog shows.
    void openingClampsAndCloseStores_data() {
        QTest::addColumn<QByteArray>("stored"); // empty: no interval key
        QTest::addColumn<int>("shown");
        QTest::newRow("no interval") << QByteArray() << 60;
        QTest::newRow("10") << QByteArray("10") << 30;
        QTest::newRow("1000") << QByteArray("1000") << 600;
        QTest::newRow("45") << QByteArray("45") << 45;
        QTest::newRow("negative") << QByteArray("-5") << 30;
        QTest::newRow("30") << QByteArray("30") << 30;
    }
    void openingClampsAndCloseStores() {
        QFETCH(QByteArray, stored);
        QFETCH(int, shown);
        if (!stored.isEmpty())
            folder->put("[MAIN]\r\ninterval=" + stored + "\r\n");
        PeriodDialog dialog(*settings);
        QString panel;
        openDialog(dialog, *mainWindow, [&](PeriodDialog& d) {
            panel = findControl<QLabel>(d, "periodPanel")->text();
            d.close();
        });
        QVERIFY(!dialog.isVisible());
        QCOMPARE(panel, QString::number(shown) + QStringLiteral(" sec."));
        QCOMPARE(folder->value("interval"), QByteArray::number(shown));
        QVERIFY(boxes->boxes.isEmpty());
    }

    void closeStoresTheMovedPosition() {
        folder->put("[MAIN]\r\ninterval=120\r\n");
        PeriodDialog dialog(*settings);
        openDialog(dialog, *mainWindow, [&](PeriodDialog& d) {
            QTest::keyClick(findControl<QScrollBar>(d, "periodSlider"), Qt::Key_Right);
            QTest::keyClick(findControl<QScrollBar>(d, "periodSlider"), Qt::Key_Right);
            QTest::keyClick(findControl<QScrollBar>(d, "periodSlider"), Qt::Key_Left);
            d.close();
        });
        QCOMPARE(folder->value("interval"), QByteArray("121"));
        // The next opening reads the file again rather than keeping the slider's state.
        folder->put("[MAIN]\r\ninterval=90\r\n");
        int opened = 0;
        openDialog(dialog, *mainWindow, [&](PeriodDialog& d) {
            opened = findControl<QScrollBar>(d, "periodSlider")->value();
            d.close();
        });
        QCOMPARE(opened, 90);
    }

    // Enter and Escape close it as its close button does: the period is stored.
    void keysCloseAndStore_data() {
        QTest::addColumn<int>("key");
        QTest::newRow("Escape") << int(Qt::Key_Escape);
        QTest::newRow("Return") << int(Qt::Key_Return);
        QTest::newRow("Enter") << int(Qt::Key_Enter);
    }
    void keysCloseAndStore() {
        QFETCH(int, key);
        PeriodDialog dialog(*settings);
        bool closed = false;
        openDialog(dialog, *mainWindow, [&](PeriodDialog& d) {
            findControl<QScrollBar>(d, "periodSlider")->setValue(120);
            QTest::keyClick(findControl<QScrollBar>(d, "periodSlider"), Qt::Key(key));
            closed = !d.isVisible();
            if (!closed)
                d.close();
        });
        QVERIFY(closed);
        QCOMPARE(folder->value("interval"), QByteArray("120"));
    }

    void refusedWriteKeepsItOpen() {
        folder->put("[MAIN]\r\ninterval=200\r\n");
        PeriodDialog dialog(*settings);
        bool openAfterRefusal = false;
        bool openAfterRetry = true;
        bool rightsDropped = false;
        openDialog(dialog, *mainWindow, [&](PeriodDialog& d) {
            QTest::keyClick(findControl<QScrollBar>(d, "periodSlider"), Qt::Key_Right);
            {
                WithoutWriteRights readOnly(*folder);
                rightsDropped = readOnly.active();
                d.close();
                openAfterRefusal = d.isVisible();
            }
            d.close(); // writable again: this one stores and hides
            openAfterRetry = d.isVisible();
        });
        QVERIFY(rightsDropped);
        QVERIFY(openAfterRefusal);
        QVERIFY(!openAfterRetry);
        QCOMPARE(boxes->boxes.size(), 1);
        QCOMPARE(boxes->boxes[0].kind, BoxKind::EscapedError);
        QCOMPARE(boxes->boxes[0].title, QStringLiteral("Halvex - Radex ONE"));
        QCOMPARE(boxes->boxes[0].text,
                 QStringLiteral("Unable to write to ") + folder->path() + QStringLiteral("."));
        QCOMPARE(folder->value("interval"), QByteArray("201"));
    }

    void centringRule_data() {
        QTest::addColumn<QRect>("mainFrame");
        QTest::addColumn<QSize>("dialogFrame");
        QTest::addColumn<QPoint>("expected");
        QTest::newRow("even") << QRect(100, 50, 310, 190) << QSize(250, 150) << QPoint(130, 70);
        QTest::newRow("odd halves truncate")
            << QRect(100, 50, 311, 191) << QSize(250, 150) << QPoint(130, 70);
        QTest::newRow("clamped at the left and top")
            << QRect(-300, -200, 310, 190) << QSize(250, 150) << QPoint(0, 0);
        QTest::newRow("dialog wider than the window")
            << QRect(10, 10, 100, 100) << QSize(251, 151) << QPoint(0, 0);
        QTest::newRow("negative odd difference truncates toward zero")
            << QRect(100, 100, 100, 100) << QSize(103, 103) << QPoint(99, 99);
    }
    void centringRule() {
        QFETCH(QRect, mainFrame);
        QFETCH(QSize, dialogFrame);
        QFETCH(QPoint, expected);
        QCOMPARE(PeriodDialog::centredOn(mainFrame, dialogFrame), expected);
    }

    // The first opening is centred on the main window, later ones keep the place where the
    // dialog was, even when the user moved it or the main window moved since.
    void placeOfOpenings() {
        mainWindow->move(201, 101);
        PeriodDialog dialog(*settings);
        QPoint first;
        QRect mainFrame = mainWindow->frameGeometry();
        openDialog(dialog, *mainWindow, [&](PeriodDialog& d) {
            first = d.frameGeometry().topLeft();
            d.move(40, 30); // the user drags it
            d.close();
        });
        const QSize outer = dialog.frameGeometry().size();
        QCOMPARE(first, PeriodDialog::centredOn(mainFrame, outer));
        QCOMPARE(first, QPoint(201 + (mainFrame.width() - outer.width()) / 2,
                               101 + (mainFrame.height() - outer.height()) / 2));

        mainWindow->move(500, 400);
        QPoint second;
        openDialog(dialog, *mainWindow, [&](PeriodDialog& d) {
            second = d.frameGeometry().topLeft();
            d.close();
        });
        QCOMPARE(second, QPoint(40, 30));
    }

    // Quitting the program while the dialog is open (from the tray menu, whose loop still
    // runs) ends it without storing the dialog's value: closing windows at exit is no close
    // by the user.
    void quitWhileOpenStoresNothing() {
        folder->put("[MAIN]\r\ninterval=100\r\n");
        PeriodDialog dialog(*settings);
        bool wasOpen = false;
        QTimer::singleShot(0, qApp, [&] {
            openDialog(dialog, *mainWindow, [&](PeriodDialog& d) {
                wasOpen = d.isVisible();
                QTest::keyClick(findControl<QScrollBar>(d, "periodSlider"), Qt::Key_Right);
                QApplication::quit();
            });
        });
        QTimer watchdog;
        QObject::connect(&watchdog, &QTimer::timeout, qApp, [] { QCoreApplication::exit(1); });
        watchdog.start(10000);
        QCOMPARE(QApplication::exec(), 0);
        QVERIFY(wasOpen);
        QCOMPARE(folder->value("interval"), QByteArray("100"));
        QVERIFY(boxes->boxes.isEmpty());

        // A later opening and close by the user stores again.
        openDialog(dialog, *mainWindow, [&](PeriodDialog& d) { d.close(); });
        QCOMPARE(folder->value("interval"), QByteArray("100"));
        openDialog(dialog, *mainWindow, [&](PeriodDialog& d) {
            QTest::keyClick(findControl<QScrollBar>(d, "periodSlider"), Qt::Key_Right);
            d.close();
        });
        QCOMPARE(folder->value("interval"), QByteArray("101"));
    }
};

QTEST_MAIN(TestPeriodDialog)
#include "tst_perioddialog.moc"
