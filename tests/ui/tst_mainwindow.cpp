#include "buildconfig.h"
#include "common/addlog.h"
#include "platform/dataprotection.h"
#include "platform/httpfetch.h"
#include "platform/inifile.h"
#include "platform/shellopen.h"
#include "platform/skin.h"
#include "platform/timer.h"
#include "platform/trayicon.h"
#include "ui/logview.h"
#include "uifixture.h"
#include <QAction>
#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QFrame>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMessageBox>
#include <QScrollBar>
#include <QTabWidget>
#include <QTest>
#include <QTextBlock>
#include <QToolButton>

class TestMainWindow : public QObject {
    Q_OBJECT
private slots:
    void init() { ResetProgramValues(); }

    void layoutAtStart_data();
    void layoutAtStart();
    void windowShape();
    void startSelectsStoredPort_data();
    void startSelectsStoredPort();
    void firstStartWritesNothing();
    void startWritesBackDifferingValues_data();
    void startWritesBackDifferingValues();
    void pickingPortWritesItAndNextStartSelectsIt();
    void eachKeystrokeWritesWholeUserField();
    void refusedWritesShowOneBoxPerKeystroke();
    void refusedPortWriteKeepsOldPortName();
    void closeReleasesSettingsAndStopsWrites();
    void logLinesAppendAtEndAndScroll();
    void linesLoggedBeforeWindowArrive();
    void aboutBoxAndCreditLine();
    void trayMenuAndHint();
    void trayClicksToggleWindow();
    void hintShowsTextBeforeBarUpTo127_data();
    void hintShowsTextBeforeBarUpTo127();
    void snapPosition_data();
    void snapPosition();
    void skinScreenshots();
};

void TestMainWindow::layoutAtStart_data() {
    QTest::addColumn<QString>("name");
    QTest::addColumn<QRect>("geometry");
    QTest::newRow("tab set") << "sPageControl1" << QRect(0, 0, 294, 140);
    QTest::newRow("credit line") << "bottom_label" << QRect(0, 140, 294, 11);
    QTest::newRow("count panel") << "sPanel2" << QRect(0, 0, 153, 112);
    QTest::newRow("CPM caption") << "sPanel3" << QRect(0, 0, 153, 16);
    QTest::newRow("last update") << "sPanel4" << QRect(0, 96, 153, 16);
    QTest::newRow("upload switch") << "sCheckBox1" << QRect(174, 48, 96, 19);
    QTest::newRow("port list") << "ComboBox_PORT" << QRect(123, 11, 121, 21);
    QTest::newRow("check connection") << "sSpeedButton1" << QRect(250, 11, 22, 21);
    QTest::newRow("divider") << "sPanel1" << QRect(0, 42, 283, 3);
    QTest::newRow("user") << "sEdit1" << QRect(6, 75, 102, 21);
    QTest::newRow("password") << "sEdit2" << QRect(115, 75, 102, 21);
    QTest::newRow("period") << "sSpeedButton3" << QRect(223, 75, 22, 22);
    QTest::newRow("check credentials") << "sSpeedButton2" << QRect(250, 75, 22, 22);
    QTest::newRow("log view") << "memo" << QRect(0, 0, 286, 112);
}

void TestMainWindow::layoutAtStart() {
    QFETCH(QString, name);
    QFETCH(QRect, geometry);
    SettingsFolder folder;
    auto form = MakeWindow(folder);
    form->show();
    auto* widget = form->findChild<QWidget*>(name);
    QVERIFY2(widget, qPrintable(name));
    QCOMPARE(widget->geometry(), geometry);
    // Every page of the tab set has the same inner size.
    for (QWidget* page : {form->sTabSheet1, form->sTabSheet2, form->sTabSheet3}) {
        form->sPageControl1->setCurrentWidget(page);
        QCOMPARE(page->size(), QSize(286, 112));
    }
}

void TestMainWindow::windowShape() {
    SettingsFolder folder;
    auto form = MakeWindow(folder);
    QCOMPARE(form->windowTitle(), QStringLiteral("Halvex - Radex ONE"));
    QCOMPARE(form->size(), QSize(294, 151));
    QCOMPARE(form->minimumSize(), form->maximumSize());
    QVERIFY(!(form->windowFlags() & Qt::WindowMaximizeButtonHint));
    QVERIFY(form->windowFlags() & Qt::WindowMinimizeButtonHint);
    QVERIFY(!form->windowIcon().isNull());

    QCOMPARE(form->sPageControl1->count(), 3);
    QCOMPARE(form->sPageControl1->tabText(0), QStringLiteral("Status"));
    QCOMPARE(form->sPageControl1->tabText(1), QStringLiteral("Settings"));
    QCOMPARE(form->sPageControl1->tabText(2), QStringLiteral("Log"));
    QCOMPARE(form->sPageControl1->currentIndex(), 0);
    QCOMPARE(form->sPanel2->text(), QStringLiteral("N/A"));
    QCOMPARE(form->sPanel3->text(), QStringLiteral("CPM"));
    QCOMPARE(form->sPanel4->text(), QStringLiteral("Last update : N/A"));
    QCOMPARE(form->sCheckBox1->text(), QStringLiteral("Enable upload"));
    QVERIFY(!form->sCheckBox1->isChecked());
    QCOMPARE(form->sLabel1->text(), QStringLiteral("Radex ONE COM port:"));
    QCOMPARE(form->sLabel2->text(), QStringLiteral("Halvex connection"));
    QVERIFY(!form->ComboBox_PORT->isEditable());
    QCOMPARE(form->sEdit2->echoMode(), QLineEdit::Password);
    QCOMPARE(form->sSpeedButton1->toolTip(), QStringLiteral("Check connection"));
    QCOMPARE(form->sSpeedButton2->toolTip(), QStringLiteral("Check credentials"));
    QCOMPARE(form->sSpeedButton3->toolTip(), QStringLiteral("Set submission period"));
    for (QToolButton* b : {form->sSpeedButton1, form->sSpeedButton2, form->sSpeedButton3}) {
        QVERIFY(b->text().isEmpty() || b->toolButtonStyle() == Qt::ToolButtonIconOnly);
        QVERIFY(!b->icon().isNull());
        QVERIFY(!b->icon().pixmap(16, 16).isNull());
    }
    QVERIFY(form->memo->toPlainText().isEmpty());
    QVERIFY(!form->memo->isReadOnly());
    QCOMPARE(form->memo->horizontalScrollBarPolicy(), Qt::ScrollBarAlwaysOn);
    QCOMPARE(form->memo->verticalScrollBarPolicy(), Qt::ScrollBarAlwaysOn);

    // Timers: the period timer waits, the status refresh runs at 100 ms.
    QVERIFY(!form->Timer1->Enabled());
    QVERIFY(form->Timer2->Enabled());
    QCOMPARE(form->Timer2->Interval(), 100);
    QCOMPARE(form->upd->Interval(), 1000);
    QCOMPARE(form->http->Agent, QStringLiteral("Radex ONE - Halvex interface by Zeltor"));
    QCOMPARE(form->http_ver->AcceptTypes, QStringLiteral("*/*"));
    QVERIFY(form->http_ver->URL.endsWith(QStringLiteral("/info/ver.php?id=8")));

    // Keyboard order on the Settings tab: port list, user name, password, then round again.
    form->show();
    form->sPageControl1->setCurrentWidget(form->sTabSheet2);
    form->activateWindow();
    QList<QWidget*> order;
    QWidget* w = form->ComboBox_PORT;
    do {
        if (w->isVisibleTo(form.get()) && (w->focusPolicy() & Qt::TabFocus) &&
            form->sTabSheet2->isAncestorOf(w))
            order.append(w);
        w = w->nextInFocusChain();
    } while (w != form->ComboBox_PORT);
    QCOMPARE(order, (QList<QWidget*>{form->ComboBox_PORT, form->sEdit1, form->sEdit2}));

    QVERIFY(form->ComComboBox1->isHidden());
    QCOMPARE(form->bottom_label->cursor().shape(), Qt::PointingHandCursor);
}

void TestMainWindow::startSelectsStoredPort_data() {
    QTest::addColumn<QByteArray>("file");
    QTest::addColumn<QStringList>("ports");
    QTest::addColumn<int>("selected");
    QTest::addColumn<QString>("portName");
    const QStringList two{"COM1", "COM3"};
    QTest::newRow("stored port listed") << QByteArray("[MAIN]\nPORT=COM3\n") << two << 1 << "COM3";
    QTest::newRow("differs in case only") << QByteArray("[MAIN]\nPORT=com3\n") << two << -1 << "";
    QTest::newRow("not listed") << QByteArray("[MAIN]\nPORT=COM7\n") << two << -1 << "";
    QTest::newRow("no ports at all")
        << QByteArray("[MAIN]\nPORT=COM3\n") << QStringList{} << -1 << "";
    QTest::newRow("key in other case") << QByteArray("[main]\nport=COM3\n") << two << 1 << "COM3";
    QTest::newRow("no key: COM1") << QByteArray("[MAIN]\nuser=user_name\n") << two << 0 << "COM1";
}

void TestMainWindow::startSelectsStoredPort() {
    QFETCH(QByteArray, file);
    QFETCH(QStringList, ports);
    QFETCH(int, selected);
    QFETCH(QString, portName);
    SettingsFolder folder;
    folder.put(file);
    std::vector<std::string> names;
    for (const QString& p : ports)
        names.push_back(p.toStdString());
    auto form = MakeWindow(folder, names);

    QCOMPARE(form->ComboBox_PORT->count(), ports.size());
    for (int i = 0; i < ports.size(); ++i) {
        QCOMPARE(form->ComboBox_PORT->itemText(i), ports[i]);
        QCOMPARE(form->ComComboBox1->itemText(i), ports[i]);
    }
    QCOMPARE(form->ComboBox_PORT->currentIndex(), selected);
    QCOMPARE(form->ComComboBox1->currentIndex(), selected);
    QCOMPARE(form->ComboBox_PORT->currentText(), portName);
    QCOMPARE(QString::fromStdString(form->ComPort1.PortName()), portName);
    QCOMPARE(form->radexLink.selectedPortName(), portName);
    QCOMPARE(folder.bytes(), std::optional<QByteArray>(file)); // selecting from code writes nothing
}

void TestMainWindow::firstStartWritesNothing() {
    SettingsFolder folder;
    BoxRecorder boxes;
    auto form = MakeWindow(folder);
    QCOMPARE(Version, QStringLiteral("v1.02"));
    QVERIFY(IniFile);
    QCOMPARE(IniFile->FileName(), folder.path());
    QCOMPARE(form->ComboBox_PORT->currentText(), QStringLiteral("COM1"));
    QCOMPARE(form->sEdit1->text(), QStringLiteral("user_name"));
    QCOMPARE(form->sEdit2->text(), QStringLiteral("password"));
    QCOMPARE(form->sEdit2->displayText(), QStringLiteral("********"));
    QVERIFY(!QFile::exists(folder.path()));
    QVERIFY(boxes.boxes.isEmpty());
}

void TestMainWindow::startWritesBackDifferingValues_data() {
    QTest::addColumn<QByteArray>("file");
    QTest::addColumn<QString>("user");
    QTest::addColumn<QString>("password");
    QTest::addColumn<bool>("rewritten");
    QTest::newRow("clear password is stored protected")
        << QByteArray("[MAIN]\nuser=alice\npwd=s3cret\n") << "alice"
        << "s3cret" << true;
    QTest::newRow("placeholders write nothing")
        << QByteArray("[MAIN]\nuser=user_name\npwd=password\n") << "user_name"
        << "password" << false;
    QTest::newRow("empty user is no placeholder") << QByteArray("[MAIN]\nuser=\n") << ""
                                                  << "password" << false;
    // Not turned back (locked keyring, another account): an empty field, the stored value kept.
    QTest::newRow("unreadable protected password is kept")
        << QByteArray("[MAIN]\nuser=user_name\npwd=HXS1:"
                      "AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA\n")
        << "user_name"
        << "" << false;
}

void TestMainWindow::startWritesBackDifferingValues() {
    QFETCH(QByteArray, file);
    QFETCH(QString, user);
    QFETCH(QString, password);
    QFETCH(bool, rewritten);
    SettingsFolder folder;
    folder.put(file);
    auto form = MakeWindow(folder);
    QCOMPARE(form->sEdit1->text(), user);
    QCOMPARE(form->sEdit2->text(), password);
    QCOMPARE(folder.value("user"), std::optional<QByteArray>(user.toUtf8()));
    if (!rewritten) {
        QCOMPARE(folder.bytes(), std::optional<QByteArray>(file));
        return;
    }
    const auto stored = folder.value("pwd");
    QVERIFY(stored);
    QVERIFY(!stored->contains(password.toUtf8()));
    QVERIFY(platform::IsProtectedText(stored->toStdString()));
    // The next start reads the protected form back into the clear password, and writes it
    // back protected again.
    form.reset();
    auto again = MakeWindow(folder);
    QCOMPARE(again->sEdit2->text(), password);
    QVERIFY(platform::IsProtectedText(folder.value("pwd")->toStdString()));
}

void TestMainWindow::pickingPortWritesItAndNextStartSelectsIt() {
    SettingsFolder folder;
    BoxRecorder boxes;
    auto form = MakeWindow(folder, {"COM1", "COM10", "COM3"});
    form->show();
    form->sPageControl1->setCurrentWidget(form->sTabSheet2);
    form->ComboBox_PORT->setFocus();
    QTest::keyClick(form->ComboBox_PORT, Qt::Key_Down); // a pick by the user, from the keyboard
    QCOMPARE(form->ComboBox_PORT->currentText(), QStringLiteral("COM10"));
    QCOMPARE(folder.value("PORT"), std::optional<QByteArray>("COM10"));
    QCOMPARE(form->ComComboBox1->currentIndex(), 1);
    QCOMPARE(form->ComPort1.PortName(), std::string("COM10"));
    QTest::keyClick(form->ComboBox_PORT, Qt::Key_Down);
    QCOMPARE(folder.value("PORT"), std::optional<QByteArray>("COM3"));
    QCOMPARE(form->ComPort1.PortName(), std::string("COM3"));
    QVERIFY(boxes.boxes.isEmpty());

    form.reset();
    auto again = MakeWindow(folder, {"COM1", "COM10", "COM3"});
    QCOMPARE(again->ComboBox_PORT->currentText(), QStringLiteral("COM3"));
    QCOMPARE(again->ComComboBox1->currentIndex(), 2);
}

void TestMainWindow::eachKeystrokeWritesWholeUserField() {
    SettingsFolder folder;
    auto form = MakeWindow(folder);
    form->show();
    form->sPageControl1->setCurrentWidget(form->sTabSheet2);
    form->sEdit1->setFocus();
    form->sEdit1->selectAll();
    QTest::keyClick(form->sEdit1, Qt::Key_Backspace);
    QCOMPARE(folder.value("user"), std::optional<QByteArray>(""));
    QStringList seen;
    for (const char* key : {"b", "o", "b"}) {
        QTest::keyClicks(form->sEdit1, QString::fromLatin1(key));
        seen << QString::fromUtf8(folder.value("user").value_or("<none>"));
    }
    QCOMPARE(seen, (QStringList{"b", "bo", "bob"}));

    // The password field stores every keystroke too, never in the clear.
    form->sEdit2->setFocus();
    form->sEdit2->selectAll();
    QTest::keyClicks(form->sEdit2, QStringLiteral("pw!"));
    const auto stored = folder.value("pwd");
    QVERIFY(stored && platform::IsProtectedText(stored->toStdString()));
    QVERIFY(!folder.bytes()->contains("pw!"));
    QCOMPARE(QString::fromStdString(*platform::UnprotectText(stored->toStdString())),
             QStringLiteral("pw!"));
}

void TestMainWindow::refusedWritesShowOneBoxPerKeystroke() {
    SettingsFolder folder;
    folder.put("[MAIN]\nuser=alice\n");
    auto form = MakeWindow(folder);
    BoxRecorder boxes;
    form->show();
    form->sPageControl1->setCurrentWidget(form->sTabSheet2);
    form->sEdit1->setFocus();
    form->sEdit1->end(false);
    {
        WithoutWriteRights readOnly(folder);
        QVERIFY(readOnly.active());
        QTest::keyClicks(form->sEdit1, QStringLiteral("xyz"));
    }
    QCOMPARE(boxes.boxes.size(), 3);
    for (const BoxRequest& box : boxes.boxes) {
        QCOMPARE(box.kind, BoxKind::EscapedError);
        QCOMPARE(box.title, QStringLiteral("Halvex - Radex ONE"));
        QCOMPARE(box.text, QStringLiteral("Unable to write to %1.").arg(folder.path()));
    }
    QCOMPARE(form->sEdit1->text(), QStringLiteral("alicexyz")); // the field keeps what was typed
    QCOMPARE(folder.value("user"), std::optional<QByteArray>("alice"));

    // Once writable again, the next keystroke stores the whole field.
    QTest::keyClicks(form->sEdit1, QStringLiteral("!"));
    QCOMPARE(folder.value("user"), std::optional<QByteArray>("alicexyz!"));
    QCOMPARE(boxes.boxes.size(), 3);
}

void TestMainWindow::refusedPortWriteKeepsOldPortName() {
    SettingsFolder folder;
    folder.put("[MAIN]\nPORT=COM1\n");
    auto form = MakeWindow(folder);
    BoxRecorder boxes;
    form->show();
    form->sPageControl1->setCurrentWidget(form->sTabSheet2);
    form->ComboBox_PORT->setFocus();
    {
        WithoutWriteRights readOnly(folder);
        QVERIFY(readOnly.active());
        QTest::keyClick(form->ComboBox_PORT, Qt::Key_Down);
    }
    QCOMPARE(boxes.boxes.size(), 1);
    QCOMPARE(boxes.boxes[0].text, QStringLiteral("Unable to write to %1.").arg(folder.path()));
    QCOMPARE(form->ComboBox_PORT->currentText(), QStringLiteral("COM3"));
    QCOMPARE(form->ComComboBox1->currentIndex(), 1);          // synchronised before the write
    QCOMPARE(form->ComPort1.PortName(), std::string("COM1")); // not handed over after it
    QCOMPARE(folder.value("PORT"), std::optional<QByteArray>("COM1"));
}

void TestMainWindow::closeReleasesSettingsAndStopsWrites() {
    SettingsFolder folder;
    auto form = MakeWindow(folder);
    form->show();
    QVERIFY(IniFile);
    QVERIFY(form->close());
    QCOMPARE(IniFile, nullptr);
    form->sEdit1->setText(QStringLiteral("after close"));
    QVERIFY(!QFile::exists(folder.path())); // nothing touches the file after its release
}

void TestMainWindow::logLinesAppendAtEndAndScroll() {
    SettingsFolder folder;
    auto form = MakeWindow(folder);
    form->show();
    form->sPageControl1->setCurrentWidget(form->sTabSheet3);

    const QString before = LogTimestamp(QDateTime::currentDateTime());
    AddLog(QStringLiteral("[INFO] first"));
    const QString after = LogTimestamp(QDateTime::currentDateTime());
    const QString line = form->memo->line(form->memo->lineCount() - 1);
    QVERIFY2(line == before + QStringLiteral(" | [INFO] first") ||
                 line == after + QStringLiteral(" | [INFO] first"),
             qPrintable(line));
    QVERIFY2(QRegularExpression(
                 QStringLiteral("^.+ \\d{1,2}:\\d{2}:\\d{2}( [AaPp][Mm])? \\| \\[INFO\\] first$"))
                 .match(line)
                 .hasMatch(),
             qPrintable(line));

    // The user types into the log, at its start; new lines still go to the end.
    form->memo->setFocus();
    QTest::keyClick(form->memo, Qt::Key_Home, Qt::ControlModifier);
    QTest::keyClicks(form->memo, QStringLiteral("note: "));
    for (int i = 0; i < 300; ++i)
        AddLog(QStringLiteral("[INFO] line %1").arg(i));
    QScrollBar* bar = form->memo->verticalScrollBar();
    QVERIFY(bar->maximum() > 0);
    QCOMPARE(bar->value(), bar->maximum());
    bar->setValue(0); // the user scrolls up; the next line brings the view back down
    AddLog(QStringLiteral("[ERROR] last"));
    QCOMPARE(bar->value(), bar->maximum());

    const QStringList lines = form->memo->toPlainText().split(QLatin1Char('\n'));
    QCOMPARE(lines.size(), 302);
    QVERIFY(lines.first().startsWith(QStringLiteral("note: ")));
    QVERIFY(lines.first().endsWith(QStringLiteral(" | [INFO] first")));
    QVERIFY(lines[1].endsWith(QStringLiteral(" | [INFO] line 0")));
    QVERIFY(lines.last().endsWith(QStringLiteral(" | [ERROR] last")));
}

void TestMainWindow::linesLoggedBeforeWindowArrive() {
    SettingsFolder folder;
    AddLog(QStringLiteral("[INFO] early"));
    {
        auto form = MakeWindow(folder);
        QVERIFY(form->memo->toPlainText().endsWith(QStringLiteral(" | [INFO] early")));
    }
    // A destroyed window is no longer the sink: logging goes on without it.
    AddLog(QStringLiteral("[INFO] after the window"));
    auto next = MakeWindow(folder);
    QVERIFY(next->memo->toPlainText().endsWith(QStringLiteral(" | [INFO] after the window")));
    QVERIFY(!next->memo->toPlainText().contains(QStringLiteral("early")));
}

void TestMainWindow::aboutBoxAndCreditLine() {
    SettingsFolder folder;
    auto form = MakeWindow(folder);
    BoxRecorder boxes;
    form->A1->trigger();
    QCOMPARE(boxes.boxes.size(), 1);
    QCOMPARE(boxes.boxes[0].kind, BoxKind::Information);
    QCOMPARE(boxes.boxes[0].title, QStringLiteral("Information"));
    QCOMPARE(boxes.boxes[0].text.split(QLatin1Char('\n')),
             (QStringList{"v1.02", HALVEX_ABOUT_CREDIT, "", HALVEX_MAKER_URL}));

    QStringList opened;
    platform::SetShellOpenSeam([&](const QString& url) { opened << url; });
    form->show();
    QCOMPARE(form->bottom_label->text(), QStringLiteral(HALVEX_CREDIT_TEXT " " HALVEX_MAKER_URL));
    QVERIFY(form->bottom_label->text().endsWith(QStringLiteral(HALVEX_MAKER_URL)));
    QTest::mouseClick(form->bottom_label, Qt::LeftButton);
    platform::SetShellOpenSeam({});
    QCOMPARE(opened, QStringList{HALVEX_MAKER_URL});

    // The credit line keeps white on black whatever the skin says.
    const QImage image = form->bottom_label->grab().toImage();
    QCOMPARE(image.pixelColor(1, 1), QColor(Qt::black));
    bool white = false;
    for (int x = 0; x < image.width() && !white; ++x)
        for (int y = 0; y < image.height() && !white; ++y)
            white = image.pixelColor(x, y).lightness() > 200 &&
                    image.pixelColor(x, y).saturation() < 30;
    QVERIFY(white);
}

void TestMainWindow::trayMenuAndHint() {
    SettingsFolder folder;
    auto form = MakeWindow(folder);
    QVERIFY(form->JvTrayIcon1->Hint().isEmpty());
    QVERIFY(!form->JvTrayIcon1->Native().icon().isNull());
    QCOMPARE(form->JvTrayIcon1->PopupMenu(), form->PopupMenu1);
    const QList<QAction*> items = form->PopupMenu1->actions();
    QCOMPARE(items, (QList<QAction*>{form->A1, form->N1, form->E1}));
    QCOMPARE(form->A1->text(), QStringLiteral("About"));
    QVERIFY(form->N1->isSeparator());
    QCOMPARE(form->E1->text(), QStringLiteral("Quit"));
    QVERIFY(!form->A1->icon().isNull());
    QVERIFY(!form->E1->icon().isNull());

    // The reading cycle sets the hint through the window's link.
    form->radexLink.setTrayHint(
        QStringLiteral("Halvex (Radex ONE @ COM3)\r\nCPM:42\r\nLast update: x"));
    QCOMPARE(form->JvTrayIcon1->Hint(),
             QStringLiteral("Halvex (Radex ONE @ COM3)\r\nCPM:42\r\nLast update: x"));
    QCOMPARE(form->JvTrayIcon1->Native().toolTip(),
             QStringLiteral("Halvex (Radex ONE @ COM3)\nCPM:42\nLast update: x"));
}

void TestMainWindow::trayClicksToggleWindow() {
    SettingsFolder folder;
    auto form = MakeWindow(folder);
    platform::TrayIcon& tray = *form->JvTrayIcon1;
    form->show();
    QVERIFY(tray.WindowShown());
    tray.HandleActivation(QSystemTrayIcon::Trigger);
    QVERIFY(!form->isVisible()); // Shown -> In the tray
    tray.HandleActivation(QSystemTrayIcon::Trigger);
    QVERIFY(form->isVisible()); // In the tray -> Shown
    QVERIFY(!form->isMinimized());
    tray.HandleActivation(QSystemTrayIcon::DoubleClick); // adds nothing to its first click
    QVERIFY(form->isVisible());
    tray.HandleActivation(QSystemTrayIcon::Trigger);
    QVERIFY(!form->isVisible());

    // A minimised window counts as not shown: the click brings it back.
    form->showMinimized();
    tray.HandleActivation(QSystemTrayIcon::Trigger);
    QVERIFY(form->isVisible());
    QVERIFY(!form->isMinimized());

    // Right click or keyboard: the menu, also while the window is in the tray.
    tray.HideToTray();
    tray.HandleActivation(QSystemTrayIcon::Context);
    QTRY_VERIFY(form->PopupMenu1->isVisible());
    form->PopupMenu1->hide();
    QVERIFY(!form->isVisible());
}

void TestMainWindow::hintShowsTextBeforeBarUpTo127_data() {
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("shown");
    const QString long200 = QString(200, QLatin1Char('x'));
    QTest::newRow("empty") << ""
                           << "";
    QTest::newRow("plain") << "CPM:25"
                           << "CPM:25";
    QTest::newRow("cut at the first bar") << "left|middle|right"
                                          << "left";
    QTest::newRow("bar first") << "|after"
                               << "";
    QTest::newRow("127 kept") << QString(127, QLatin1Char('a')) << QString(127, QLatin1Char('a'));
    QTest::newRow("128 cut") << QString(128, QLatin1Char('a')) << QString(127, QLatin1Char('a'));
    QTest::newRow("long before a bar") << long200 + "|tail" << long200.left(127);
    QTest::newRow("line breaks stay") << "a\r\nb\r\nc"
                                      << "a\r\nb\r\nc";
}

void TestMainWindow::hintShowsTextBeforeBarUpTo127() {
    QFETCH(QString, text);
    QFETCH(QString, shown);
    platform::TrayIcon tray;
    tray.SetHint(text);
    QCOMPARE(tray.Hint(), shown);
    QCOMPARE(tray.Native().toolTip(),
             QString(shown).replace(QStringLiteral("\r\n"), QStringLiteral("\n")));
}

void TestMainWindow::snapPosition_data() {
    QTest::addColumn<QRect>("frame");
    QTest::addColumn<QPoint>("snapped");
    // Work area 0,0 .. 1024x740 (a panel below); window 310 x 190.
    QTest::newRow("free") << QRect(200, 200, 310, 190) << QPoint(200, 200);
    QTest::newRow("10 from left") << QRect(10, 200, 310, 190) << QPoint(0, 200);
    QTest::newRow("11 from left") << QRect(11, 200, 310, 190) << QPoint(11, 200);
    QTest::newRow("past the left") << QRect(-8, 200, 310, 190) << QPoint(0, 200);
    QTest::newRow("near right") << QRect(1024 - 310 - 7, 200, 310, 190) << QPoint(1024 - 310, 200);
    QTest::newRow("near top") << QRect(300, 4, 310, 190) << QPoint(300, 0);
    QTest::newRow("near bottom of area")
        << QRect(300, 740 - 190 - 9, 310, 190) << QPoint(300, 740 - 190);
    QTest::newRow("corner") << QRect(1024 - 310 + 3, -5, 310, 190) << QPoint(1024 - 310, 0);
}

void TestMainWindow::snapPosition() {
    QFETCH(QRect, frame);
    QFETCH(QPoint, snapped);
    QCOMPARE(platform::SnapPosition(frame, QRect(0, 0, 1024, 740)), snapped);
}

namespace {
bool isLime(QColor c) {
    return c.green() > 180 && c.red() < 110 && c.blue() < 110;
}
bool isDark(QColor c) {
    return c.lightness() < 60;
}
int limePixels(const QImage& image, QRect area) {
    int n = 0;
    for (int y = area.top(); y <= area.bottom(); ++y)
        for (int x = area.left(); x <= area.right(); ++x)
            n += isLime(image.pixelColor(x, y));
    return n;
}
} // namespace

void TestMainWindow::skinScreenshots() {
    SettingsFolder folder;
    auto form = MakeWindow(folder);
    form->show();
    AddLog(QStringLiteral("[INFO] Reading info from Radex ONE ..."));
    AddLog(QStringLiteral("[INFO] Info collected. CPM:25"));
    QDir().mkpath(QStringLiteral(SCREENSHOT_DIR));
    const QStringList names{"status", "settings", "log"};
    for (int tab = 0; tab < 3; ++tab) {
        form->sPageControl1->setCurrentIndex(tab);
        const QImage image = form->grab().toImage();
        QVERIFY(image.save(QStringLiteral(SCREENSHOT_DIR "/main-%1.png").arg(names[tab])));
        QCOMPARE(image.size(), QSize(294, 151) * image.devicePixelRatio());
        // A dark page under lime tab captions.
        QVERIFY(isDark(image.pixelColor(image.width() - 10, 110)));
        QVERIFY(limePixels(image, QRect(0, 0, 294, 24)) > 20);
    }
    form->sPageControl1->setCurrentIndex(0);
    QImage status = form->grab().toImage();
    QVERIFY(limePixels(status, form->sPanel2->geometry().translated(4, 24)) > 100); // the big "N/A"
    form->sPageControl1->setCurrentIndex(2);
    QVERIFY(limePixels(form->memo->grab().toImage(), QRect(0, 0, 200, 30)) > 20);
    QCOMPARE(form->memo->grab().toImage().pixelColor(250, 60), QColor(Qt::black));

    // The menu and the message boxes wear the same skin.
    const QImage menu = form->PopupMenu1->grab().toImage();
    QVERIFY(menu.save(QStringLiteral(SCREENSHOT_DIR "/tray-menu.png")));
    QVERIFY(isDark(menu.pixelColor(menu.width() - 4, menu.height() / 2)));
    QVERIFY(limePixels(menu, menu.rect()) > 20);
    QMessageBox box(QMessageBox::Information, QStringLiteral("Information"),
                    QStringLiteral("v1.02\n" HALVEX_ABOUT_CREDIT "\n\n" HALVEX_MAKER_URL));
    box.addButton(QMessageBox::Ok);
    box.show();
    const QImage boxImage = box.grab().toImage();
    QVERIFY(boxImage.save(QStringLiteral(SCREENSHOT_DIR "/about-box.png")));
    QVERIFY(isDark(boxImage.pixelColor(2, 2)));
    QVERIFY(limePixels(boxImage, boxImage.rect()) > 50);
}

QTEST_MAIN(TestMainWindow)
#include "tst_mainwindow.moc"
