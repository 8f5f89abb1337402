#include "buildconfig.h"
#include "common/addlog.h"
#include "device/radex.h"
#include "platform/desktop/skin.h"
#include "platform/desktop/trayicon.h"
#include "platform/http/httpfetch.h"
#include "platform/secrets/dataprotection.h"
#include "platform/settingsfile/inifile.h"
#include "platform/shellopen/shellopen.h"
#include "platform/timer/timer.h"
#include "settings/fieldwrites.h"
#include "settings/settings.h"
#include "tests/support/programdata.h"
#include "ui/logview/logview.h"
#include "uifixture.h"
#include <QAccessible>
#include <QAction>
#include <QApplication>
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
#include <QTimer>
#include <QToolButton>

class TestMainWindow : public QObject {
    Q_OBJECT
private slots:

    void layoutAtStart_data();
    void layoutAtStart();
    void windowShape();
    void imageButtonsAreNamedByTheirHints_data();
    void imageButtonsAreNamedByTheirHints();
    void startSelectsStoredPort_data();
    void startSelectsStoredPort();
    void firstStartWritesNothing();
    void startWritesBackDifferingValues_data();
    void startWritesBackDifferingValues();
    void pickingPortWritesItAndNextStartSelectsIt();
    void eachKeystrokeWritesWholeUserField();
    void refusedWritesShowOneBoxPerFailingState();
    void keystrokesTypedWhileRefusedAreKept();
    void refusalNotYetShownComesAtTheEnd_data();
    void refusalNotYetShownComesAtTheEnd();
    void refusedPortWriteKeepsOldPortName();
    void closeReleasesSettingsAndStopsWrites();
    void logLinesAppendAtEndAndScroll();
    void linesLoggedBeforeWindowArrive();
    void aboutBoxAndCreditLine();
    void trayMenuAndHint();
    void trayMenuHintIsDimAndElided();
    void defaultCredentialsLookLikePlaceholders_data();
    void defaultCredentialsLookLikePlaceholders();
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
    QTest::newRow("tab set") << "tabs" << QRect(0, 0, 294, 140);
    QTest::newRow("credit line") << "creditLabel" << QRect(0, 140, 294, 11);
    QTest::newRow("count panel") << "countPanel" << QRect(0, 0, 153, 112);
    QTest::newRow("CPM caption") << "countUnitPanel" << QRect(0, 0, 153, 16);
    QTest::newRow("last update") << "lastUpdatePanel" << QRect(0, 96, 153, 16);
    QTest::newRow("upload switch") << "uploadSwitch" << programdata::controlPlace("uploadSwitch");
    QTest::newRow("port list") << "portCombo" << programdata::controlPlace("portCombo");
    QTest::newRow("check connection") << "checkPortButton" << QRect(250, 11, 22, 21);
    QTest::newRow("divider") << "settingsDivider" << QRect(0, 42, 283, 3);
    QTest::newRow("user") << "userEdit" << programdata::controlPlace("userEdit");
    QTest::newRow("password") << "passwordEdit" << programdata::controlPlace("passwordEdit");
    QTest::newRow("period") << "periodButton" << programdata::controlPlace("periodButton");
    QTest::newRow("check credentials")
        << "checkCredentialsButton" << programdata::controlPlace("checkCredentialsButton");
#if HALVEX_INTEGRATIONS
    QTest::newRow("start with the session") << "autostartSwitch" << QRect(6, 98, 132, 14);
    QTest::newRow("integrations") << "integrationsButton" << QRect(140, 96, 76, 16);
#else
    QTest::newRow("start with the session") << "autostartSwitch" << QRect(6, 98, 211, 14);
#endif
    QTest::newRow("alarms") << "alarmsButton" << QRect(218, 96, 56, 16);
    QTest::newRow("dosimeter") << "dosimeterButton" << QRect(174, 92, 66, 16);
    QTest::newRow("log view") << "logView" << QRect(0, 0, 286, 112);
}

void TestMainWindow::layoutAtStart() {
    QFETCH(QString, name);
    QFETCH(QRect, geometry);
    SettingsFolder folder;
    auto form = WindowRig(folder.path());
    form->show();
    auto* widget = form->findChild<QWidget*>(name);
    QVERIFY2(widget, qPrintable(name));
    QCOMPARE(widget->geometry(), geometry);
    // Every page of the tab set has the same inner size.
    for (QWidget* page : {form.find<QWidget>("statusPage"), form.find<QWidget>("settingsPage"),
                          form.find<QWidget>("logPage")}) {
        form.find<QTabWidget>("tabs")->setCurrentWidget(page);
        QCOMPARE(page->size(), QSize(286, 112));
    }
}

void TestMainWindow::imageButtonsAreNamedByTheirHints_data() {
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("hint");
    QTest::newRow("port check") << "checkPortButton"
                                << "Check connection";
    QTest::newRow("period") << "periodButton"
                            << "Set submission period";
    QTest::newRow("credentials check") << "checkCredentialsButton"
                                       << "Check credentials";
}

// A screen reader says what the hint says: the buttons show only an image.
void TestMainWindow::imageButtonsAreNamedByTheirHints() {
    QFETCH(QString, name);
    QFETCH(QString, hint);
    SettingsFolder folder;
    auto form = WindowRig(folder.path());
    auto* button = form->findChild<QToolButton*>(name);
    QVERIFY(button);
    QCOMPARE(button->toolTip(), hint);
    QCOMPARE(button->accessibleName(), hint);
    QAccessibleInterface* accessible = QAccessible::queryAccessibleInterface(button);
    QVERIFY(accessible);
    QCOMPARE(accessible->text(QAccessible::Name), hint);
}

void TestMainWindow::windowShape() {
    SettingsFolder folder;
    auto form = WindowRig(folder.path());
    QCOMPARE(form->windowTitle(), QStringLiteral("Halvex - Radex ONE"));
    QCOMPARE(form->size(), QSize(294, 151));
    QCOMPARE(form->minimumSize(), form->maximumSize());
    QVERIFY(!(form->windowFlags() & Qt::WindowMaximizeButtonHint));
    QVERIFY(form->windowFlags() & Qt::WindowMinimizeButtonHint);
    QVERIFY(!form->windowIcon().isNull());

    QCOMPARE(form.find<QTabWidget>("tabs")->count(), 3);
    QCOMPARE(form.find<QTabWidget>("tabs")->tabText(0), QStringLiteral("Status"));
    QCOMPARE(form.find<QTabWidget>("tabs")->tabText(1), QStringLiteral("Settings"));
    QCOMPARE(form.find<QTabWidget>("tabs")->tabText(2), QStringLiteral("Log"));
    QCOMPARE(form.find<QTabWidget>("tabs")->currentIndex(), 0);
    QCOMPARE(form.find<QLabel>("countPanel")->text(), QStringLiteral("N/A"));
    QCOMPARE(form.find<QLabel>("countUnitPanel")->text(), QStringLiteral("CPM"));
    QCOMPARE(form.find<QLabel>("lastUpdatePanel")->text(), QStringLiteral("Last update : N/A"));
    QCOMPARE(form.find<QCheckBox>("uploadSwitch")->text(), QStringLiteral("Enable upload"));
    QVERIFY(!form.find<QCheckBox>("uploadSwitch")->isChecked());
    QCOMPARE(form.find<QLabel>("portLabel")->text(), QStringLiteral("Radex ONE COM port:"));
    QCOMPARE(form.find<QLabel>("connectionLabel")->text(), QStringLiteral("Halvex connection"));
    QVERIFY(!form.find<QComboBox>("portCombo")->isEditable());
    QCOMPARE(form.find<QLineEdit>("passwordEdit")->echoMode(), QLineEdit::Password);
    QCOMPARE(form.find<QToolButton>("checkPortButton")->toolTip(),
             QStringLiteral("Check connection"));
    QCOMPARE(form.find<QToolButton>("checkCredentialsButton")->toolTip(),
             QStringLiteral("Check credentials"));
    QCOMPARE(form.find<QToolButton>("periodButton")->toolTip(),
             QStringLiteral("Set submission period"));
    for (QToolButton* b : {form.find<QToolButton>("checkPortButton"),
                           form.find<QToolButton>("checkCredentialsButton"),
                           form.find<QToolButton>("periodButton")}) {
        QVERIFY(b->text().isEmpty() || b->toolButtonStyle() == Qt::ToolButtonIconOnly);
        QVERIFY(!b->icon().isNull());
        QVERIFY(!b->icon().pixmap(16, 16).isNull());
    }
    QVERIFY(form.find<LogView>("logView")->toPlainText().isEmpty());
    QVERIFY(!form.find<LogView>("logView")->isReadOnly());
    QCOMPARE(form.find<LogView>("logView")->horizontalScrollBarPolicy(), Qt::ScrollBarAlwaysOn);
    QCOMPARE(form.find<LogView>("logView")->verticalScrollBarPolicy(), Qt::ScrollBarAlwaysOn);

    // Timers: the period timer waits, the status refresh runs at 100 ms.
    QVERIFY(!form.find<platform::Timer>("submissionTimer")->isEnabled());
    QVERIFY(form.find<platform::Timer>("statusTimer")->isEnabled());
    QCOMPARE(form.find<platform::Timer>("statusTimer")->interval(), 100);
    QCOMPARE(form.find<platform::Timer>("versionCheckTimer")->interval(), 1000);
    QCOMPARE(form.find<platform::HttpFetch>("submissionFetch")->options().agent,
             QStringLiteral("Radex ONE - Halvex interface by Zeltor"));
    QCOMPARE(form.find<platform::HttpFetch>("versionFetch")->options().acceptTypes,
             QStringLiteral("*/*"));
    QVERIFY(form.find<platform::HttpFetch>("versionFetch")
                ->url()
                .endsWith(QStringLiteral("/info/ver.php?id=8")));

    // Keyboard order on the Settings tab: port list, user name, password, "Start with the
    // session", then round again.
    form->show();
    form.find<QTabWidget>("tabs")->setCurrentWidget(form.find<QWidget>("settingsPage"));
    form->activateWindow();
    QList<QWidget*> order;
    QWidget* w = form.find<QComboBox>("portCombo");
    do {
        if (w->isVisibleTo(form.get()) && (w->focusPolicy() & Qt::TabFocus) &&
            form.find<QWidget>("settingsPage")->isAncestorOf(w))
            order.append(w);
        w = w->nextInFocusChain();
    } while (w != form.find<QComboBox>("portCombo"));
    QList<QWidget*> expected{form.find<QComboBox>("portCombo"), form.find<QLineEdit>("userEdit"),
                             form.find<QLineEdit>("passwordEdit"),
                             form.find<QCheckBox>("autostartSwitch"),
                             form.find<QToolButton>("alarmsButton")};
#if HALVEX_INTEGRATIONS
    // "Integrations…" stands between the two.
    expected.insert(4, form.find<QToolButton>("integrationsButton"));
#endif
    QCOMPARE(order, expected);

    QVERIFY(form.find<QComboBox>("presentPortsCombo")->isHidden());
    QCOMPARE(form.find<QLabel>("creditLabel")->cursor().shape(), Qt::PointingHandCursor);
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
    auto form = WindowRig(folder.path(), names);

    QCOMPARE(form.find<QComboBox>("portCombo")->count(), ports.size());
    for (int i = 0; i < ports.size(); ++i) {
        QCOMPARE(form.find<QComboBox>("portCombo")->itemText(i), ports[i]);
        QCOMPARE(form.find<QComboBox>("presentPortsCombo")->itemText(i), ports[i]);
    }
    QCOMPARE(form.find<QComboBox>("portCombo")->currentIndex(), selected);
    QCOMPARE(form.find<QComboBox>("presentPortsCombo")->currentIndex(), selected);
    QCOMPARE(form.find<QComboBox>("portCombo")->currentText(), portName);
    QCOMPARE(form.find<Radex>("radex")->portName(), portName);
    // A reading's hint names the port picked among those present.
    emit form.find<Radex>("radex")->countDecoded(QStringLiteral("7"));
    QVERIFY2(form.find<platform::TrayIcon>("trayIcon")
                 ->hint()
                 .startsWith(QStringLiteral("Halvex (Radex ONE @ ") + portName +
                             QStringLiteral(")\r\nCPM:7\r\nLast update: ")),
             qPrintable(form.find<platform::TrayIcon>("trayIcon")->hint()));
    QCOMPARE(folder.bytes(), std::optional<QByteArray>(file)); // selecting from code writes nothing
}

void TestMainWindow::firstStartWritesNothing() {
    SettingsFolder folder;
    BoxRecorder boxes;
    auto form = WindowRig(folder.path());
    QCOMPARE(form->programVersion(), QStringLiteral("v1.02"));
    QVERIFY(form->settings().isOpen());
    QCOMPARE(form->settings().path(), folder.path());
    QCOMPARE(form.find<QComboBox>("portCombo")->currentText(), QStringLiteral("COM1"));
    QCOMPARE(form.find<QLineEdit>("userEdit")->text(), QStringLiteral("user_name"));
    QCOMPARE(form.find<QLineEdit>("passwordEdit")->text(), QStringLiteral("password"));
    QCOMPARE(form.find<QLineEdit>("passwordEdit")->displayText(), QStringLiteral("********"));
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
    // The user placeholder is not written back; a clear password is protected even when it
    // is the placeholder's text.
    QTest::newRow("clear placeholder password is stored protected")
        << QByteArray("[MAIN]\nuser=user_name\npwd=password\n") << "user_name"
        << "password" << true;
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
    auto form = WindowRig(folder.path());
    QCOMPARE(form.find<QLineEdit>("userEdit")->text(), user);
    QCOMPARE(form.find<QLineEdit>("passwordEdit")->text(), password);
    QCOMPARE(folder.value("user"), std::optional<QByteArray>(user.toUtf8()));
    if (!rewritten) {
        QCOMPARE(folder.bytes(), std::optional<QByteArray>(file));
        return;
    }
    const auto stored = folder.value("pwd");
    QVERIFY(stored);
    QVERIFY(!stored->contains(password.toUtf8()));
    QVERIFY(platform::isProtectedText(stored->toStdString()));
    // The next start reads the protected form back into the clear password, and writes it
    // back protected again.
    form.reset();
    auto again = WindowRig(folder.path());
    QCOMPARE(again.find<QLineEdit>("passwordEdit")->text(), password);
    QVERIFY(platform::isProtectedText(folder.value("pwd")->toStdString()));
}

void TestMainWindow::pickingPortWritesItAndNextStartSelectsIt() {
    SettingsFolder folder;
    BoxRecorder boxes;
    auto form = WindowRig(folder.path(), {"COM1", "COM10", "COM3"});
    form->show();
    form.find<QTabWidget>("tabs")->setCurrentWidget(form.find<QWidget>("settingsPage"));
    form.find<QComboBox>("portCombo")->setFocus();
    QTest::keyClick(form.find<QComboBox>("portCombo"),
                    Qt::Key_Down); // a pick by the user, from the keyboard
    QCOMPARE(form.find<QComboBox>("portCombo")->currentText(), QStringLiteral("COM10"));
    QCOMPARE(folder.value("PORT"), std::optional<QByteArray>("COM10"));
    QCOMPARE(form.find<QComboBox>("presentPortsCombo")->currentIndex(), 1);
    QCOMPARE(form.find<Radex>("radex")->serialPort().portName(), std::string("COM10"));
    QTest::keyClick(form.find<QComboBox>("portCombo"), Qt::Key_Down);
    QCOMPARE(folder.value("PORT"), std::optional<QByteArray>("COM3"));
    QCOMPARE(form.find<Radex>("radex")->serialPort().portName(), std::string("COM3"));
    QVERIFY(boxes.boxes.isEmpty());

    form.reset();
    auto again = WindowRig(folder.path(), {"COM1", "COM10", "COM3"});
    QCOMPARE(again.find<QComboBox>("portCombo")->currentText(), QStringLiteral("COM3"));
    QCOMPARE(again.find<QComboBox>("presentPortsCombo")->currentIndex(), 2);
}

void TestMainWindow::eachKeystrokeWritesWholeUserField() {
    SettingsFolder folder;
    auto form = WindowRig(folder.path());
    form->show();
    form.find<QTabWidget>("tabs")->setCurrentWidget(form.find<QWidget>("settingsPage"));
    form.find<QLineEdit>("userEdit")->setFocus();
    form.find<QLineEdit>("userEdit")->selectAll();
    QTest::keyClick(form.find<QLineEdit>("userEdit"), Qt::Key_Backspace);
    QCOMPARE(folder.value("user"), std::optional<QByteArray>(""));
    QStringList seen;
    for (const char* key : {"b", "o", "b"}) {
        QTest::keyClicks(form.find<QLineEdit>("userEdit"), QString::fromLatin1(key));
        seen << QString::fromUtf8(folder.value("user").value_or("<none>"));
    }
    QCOMPARE(seen, (QStringList{"b", "bo", "bob"}));

    // The password field stores every keystroke too, never in the clear.
    form.find<QLineEdit>("passwordEdit")->setFocus();
    form.find<QLineEdit>("passwordEdit")->selectAll();
    QTest::keyClicks(form.find<QLineEdit>("passwordEdit"), QStringLiteral("pw!"));
    const auto stored = folder.value("pwd");
    QVERIFY(stored && platform::isProtectedText(stored->toStdString()));
    QVERIFY(!folder.bytes()->contains("pw!"));
    QCOMPARE(QString::fromStdString(*platform::unprotectText(stored->toStdString())),
             QStringLiteral("pw!"));
}

// The log's lines that begin with `prefix`.
static QStringList logLinesWith(const LogView* view, const QString& prefix) {
    QStringList found;
    for (int i = 0; i < view->lineCount(); ++i)
        if (view->line(i).contains(QStringLiteral(" | ") + prefix))
            found << view->line(i).mid(view->line(i).indexOf(QStringLiteral(" | ")) + 3);
    return found;
}

void TestMainWindow::refusedWritesShowOneBoxPerFailingState() {
    SettingsFolder folder;
    folder.put("[MAIN]\nuser=alice\n");
    auto form = WindowRig(folder.path());
    BoxRecorder boxes;
    form->show();
    form->activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(form.get()));
    form.find<QTabWidget>("tabs")->setCurrentWidget(form.find<QWidget>("settingsPage"));
    form.find<QLineEdit>("userEdit")->setFocus();
    form.find<QLineEdit>("userEdit")->end(false);
    const QString refusal = QStringLiteral("Unable to write to %1").arg(folder.path());
    {
        WithoutWriteRights readOnly(folder);
        QVERIFY(readOnly.active());
        QTest::keyClicks(form.find<QLineEdit>("userEdit"), QStringLiteral("xyz"));
        // No box while the keyboard is in the field, however long the pause: it would take the
        // next keystrokes. The log has it at once.
        QTest::qWait(settings::FieldWrites::kPauseMs + 300);
        QCOMPARE(boxes.boxes.size(), 0);
        QCOMPARE(logLinesWith(form.find<LogView>("logView"), QStringLiteral("[ERROR]")),
                 QStringList{"[ERROR] " + refusal});
        form.find<QComboBox>("portCombo")->setFocus(); // the person goes on to another control
        QTRY_COMPARE(boxes.boxes.size(), 1);
        QTest::keyClicks(form.find<QLineEdit>("passwordEdit"), QStringLiteral("pw"));
        QTest::keyClicks(form.find<QLineEdit>("userEdit"), QStringLiteral("w"));
        QVERIFY(form.find<settings::FieldWrites>("fieldWrites")->failing());
    }
    QCOMPARE(boxes.boxes.size(), 1); // the same failing state: told once
    QCOMPARE(boxes.boxes[0].kind, BoxKind::EscapedError);
    QCOMPARE(boxes.boxes[0].title, QStringLiteral("Halvex - Radex ONE"));
    QCOMPARE(boxes.boxes[0].text, refusal + '.');
    QCOMPARE(form.find<QLineEdit>("userEdit")->text(),
             QStringLiteral("alicexyzw")); // the field keeps what was typed
    QCOMPARE(folder.value("user"), std::optional<QByteArray>("alice"));
    QCOMPARE(folder.value("pwd"), std::nullopt);

    // Writable again: the next keystroke stores the whole field, and the other field's text
    // that the file never got goes with it.
    QTest::keyClicks(form.find<QLineEdit>("userEdit"), QStringLiteral("!"));
    QCOMPARE(folder.value("user"), std::optional<QByteArray>("alicexyzw!"));
    const auto pwd = folder.value("pwd");
    QVERIFY(pwd && platform::isProtectedText(pwd->toStdString()));
    QCOMPARE(QString::fromStdString(*platform::unprotectText(pwd->toStdString())), "passwordpw");
    QCOMPARE(
        logLinesWith(form.find<LogView>("logView"), QStringLiteral("[INFO] The settings file")),
        QStringList{"[INFO] The settings file takes changes again"});
    QVERIFY(!form.find<settings::FieldWrites>("fieldWrites")->failing());

    // A new failing state is told again.
    {
        WithoutWriteRights readOnly(folder);
        QVERIFY(readOnly.active());
        QTest::keyClicks(form.find<QLineEdit>("userEdit"), QStringLiteral("?"));
        QTRY_COMPARE(boxes.boxes.size(), 2);
    }
    QCOMPARE(logLinesWith(form.find<LogView>("logView"), QStringLiteral("[ERROR]")).size(), 2);
}

void TestMainWindow::keystrokesTypedWhileRefusedAreKept() {
    // Real boxes and keys through the window system, as a person types: a box that comes up
    // during typing takes the keystrokes that follow.
    SettingsFolder folder;
    folder.put("[MAIN]\nuser=alice\n");
    auto form = WindowRig(folder.path());
    form->show();
    QVERIFY(QTest::qWaitForWindowExposed(form.get()));
    form.find<QTabWidget>("tabs")->setCurrentWidget(form.find<QWidget>("settingsPage"));
    form->activateWindow();
    form.find<QLineEdit>("userEdit")->setFocus();
    form.find<QLineEdit>("userEdit")->end(false);
    WithoutWriteRights readOnly(folder);
    QVERIFY(readOnly.active());

    QString toType = QStringLiteral("bob");
    QStringList shown; // the text of each box, once
    QWidget* lastBox = nullptr;
    bool done = false;
    std::function<void()> step = [&] {
        if (done)
            return;
        QTimer::singleShot(20, step); // before typing: the typing may open a box
        if (QWidget* box = QApplication::activeModalWidget()) {
            if (const auto* message = qobject_cast<QMessageBox*>(box); message && box != lastBox)
                shown << message->text();
            lastBox = box;
            if (toType.isEmpty())
                box->close();
            else // the person goes on typing while the box is up
                QTest::keyClick(form->windowHandle(), toType.front().toLatin1()),
                    toType.remove(0, 1);
            return;
        }
        if (!toType.isEmpty()) {
            const char key = toType.front().toLatin1();
            toType.remove(0, 1);
            QTest::keyClick(form->windowHandle(), key);
        }
    };
    QTimer::singleShot(0, step);
    QTRY_VERIFY(toType.isEmpty());
    QTest::qWait(settings::FieldWrites::kPauseMs + 300); // a pause, still in the field
    QCOMPARE(shown.size(), 0);
    // On past the password field to the next control: the box comes once the fields are left.
    QTest::keyClick(form->windowHandle(), Qt::Key_Tab);
    QCOMPARE(QApplication::focusWidget(), form.find<QLineEdit>("passwordEdit"));
    QTest::qWait(settings::FieldWrites::kPauseMs + 300);
    QCOMPARE(shown.size(), 0);
    QTest::keyClick(form->windowHandle(), Qt::Key_Tab);
    QTRY_COMPARE(shown.size(), 1);
    QTRY_VERIFY(!QApplication::activeModalWidget());
    done = true;
    QCOMPARE(form.find<QLineEdit>("userEdit")->text(), QStringLiteral("alicebob"));
    QCOMPARE(shown.size(), 1);
    QCOMPARE(shown.first(), QStringLiteral("Unable to write to %1.").arg(folder.path()));
}

void TestMainWindow::refusalNotYetShownComesAtTheEnd_data() {
    QTest::addColumn<bool>("quit");
    QTest::newRow("Quit in the tray menu") << true;
    QTest::newRow("closing the window") << false;
}

void TestMainWindow::refusalNotYetShownComesAtTheEnd() {
    // Typed while refused and ended before typing paused: the person is told before the end.
    QFETCH(bool, quit);
    SettingsFolder folder;
    folder.put("[MAIN]\nuser=alice\n");
    auto form = WindowRig(folder.path());
    BoxRecorder boxes;
    form->show();
    {
        WithoutWriteRights readOnly(folder);
        QVERIFY(readOnly.active());
        QTest::keyClicks(form.find<QLineEdit>("userEdit"), QStringLiteral("x"));
        QCOMPARE(boxes.boxes.size(), 0);
        if (quit)
            form.find<QAction>("quitAction")->trigger();
        else
            form->close();
        QCOMPARE(boxes.boxes.size(), 1);
    }
    QCOMPARE(boxes.boxes[0].text, QStringLiteral("Unable to write to %1.").arg(folder.path()));
    QCOMPARE(folder.value("user"), std::optional<QByteArray>("alice"));
}

void TestMainWindow::refusedPortWriteKeepsOldPortName() {
    SettingsFolder folder;
    folder.put("[MAIN]\nPORT=COM1\n");
    auto form = WindowRig(folder.path());
    BoxRecorder boxes;
    form->show();
    form.find<QTabWidget>("tabs")->setCurrentWidget(form.find<QWidget>("settingsPage"));
    form.find<QComboBox>("portCombo")->setFocus();
    {
        WithoutWriteRights readOnly(folder);
        QVERIFY(readOnly.active());
        QTest::keyClick(form.find<QComboBox>("portCombo"), Qt::Key_Down);
    }
    QCOMPARE(boxes.boxes.size(), 1);
    QCOMPARE(boxes.boxes[0].text, QStringLiteral("Unable to write to %1.").arg(folder.path()));
    QCOMPARE(form.find<QComboBox>("portCombo")->currentText(), QStringLiteral("COM3"));
    QCOMPARE(form.find<QComboBox>("presentPortsCombo")->currentIndex(),
             1); // synchronised before the write
    QCOMPARE(form.find<Radex>("radex")->serialPort().portName(),
             std::string("COM1")); // not handed over after it
    QCOMPARE(folder.value("PORT"), std::optional<QByteArray>("COM1"));
}

void TestMainWindow::closeReleasesSettingsAndStopsWrites() {
    SettingsFolder folder;
    auto form = WindowRig(folder.path());
    form->show();
    QVERIFY(form->settings().isOpen());
    QVERIFY(form->close());
    QVERIFY(!form->settings().isOpen());
    form.find<QLineEdit>("userEdit")->setText(QStringLiteral("after close"));
    QVERIFY(!QFile::exists(folder.path())); // nothing touches the file after its release
}

void TestMainWindow::logLinesAppendAtEndAndScroll() {
    SettingsFolder folder;
    auto form = WindowRig(folder.path());
    form->show();
    form.find<QTabWidget>("tabs")->setCurrentWidget(form.find<QWidget>("logPage"));

    const QString before = logTimestamp(QDateTime::currentDateTime());
    addLog(QStringLiteral("[INFO] first"));
    const QString after = logTimestamp(QDateTime::currentDateTime());
    const QString line =
        form.find<LogView>("logView")->line(form.find<LogView>("logView")->lineCount() - 1);
    QVERIFY2(line == before + QStringLiteral(" | [INFO] first") ||
                 line == after + QStringLiteral(" | [INFO] first"),
             qPrintable(line));
    QVERIFY2(QRegularExpression(
                 QStringLiteral("^.+ \\d{1,2}:\\d{2}:\\d{2}( [AaPp][Mm])? \\| \\[INFO\\] first$"))
                 .match(line)
                 .hasMatch(),
             qPrintable(line));

    // The user types into the log, at its start; new lines still go to the end.
    form.find<LogView>("logView")->setFocus();
    QTest::keyClick(form.find<LogView>("logView"), Qt::Key_Home, Qt::ControlModifier);
    QTest::keyClicks(form.find<LogView>("logView"), QStringLiteral("note: "));
    for (int i = 0; i < 300; ++i)
        addLog(QStringLiteral("[INFO] line %1").arg(i));
    QScrollBar* bar = form.find<LogView>("logView")->verticalScrollBar();
    QVERIFY(bar->maximum() > 0);
    QCOMPARE(bar->value(), bar->maximum());
    bar->setValue(0); // the user scrolls up; the next line brings the view back down
    addLog(QStringLiteral("[ERROR] last"));
    QCOMPARE(bar->value(), bar->maximum());

    const QStringList lines = form.find<LogView>("logView")->toPlainText().split(QLatin1Char('\n'));
    QCOMPARE(lines.size(), 302);
    QVERIFY(lines.first().startsWith(QStringLiteral("note: ")));
    QVERIFY(lines.first().endsWith(QStringLiteral(" | [INFO] first")));
    QVERIFY(lines[1].endsWith(QStringLiteral(" | [INFO] line 0")));
    QVERIFY(lines.last().endsWith(QStringLiteral(" | [ERROR] last")));
}

void TestMainWindow::linesLoggedBeforeWindowArrive() {
    SettingsFolder folder;
    addLog(QStringLiteral("[INFO] early"));
    {
        auto form = WindowRig(folder.path());
        QVERIFY(form.find<LogView>("logView")->toPlainText().endsWith(
            QStringLiteral(" | [INFO] early")));
    }
    // A destroyed window is no longer the sink: logging goes on without it.
    addLog(QStringLiteral("[INFO] after the window"));
    auto next = WindowRig(folder.path());
    QVERIFY(next.find<LogView>("logView")->toPlainText().endsWith(
        QStringLiteral(" | [INFO] after the window")));
    QVERIFY(!next.find<LogView>("logView")->toPlainText().contains(QStringLiteral("early")));
}

void TestMainWindow::aboutBoxAndCreditLine() {
    SettingsFolder folder;
    auto form = WindowRig(folder.path());
    BoxRecorder boxes;
    form.find<QAction>("aboutAction")->trigger();
    QCOMPARE(boxes.boxes.size(), 1);
    QCOMPARE(boxes.boxes[0].kind, BoxKind::Information);
    QCOMPARE(boxes.boxes[0].title, QStringLiteral("Information"));
    QCOMPARE(boxes.boxes[0].text.split(QLatin1Char('\n')),
             (QStringList{"v1.02", HALVEX_ABOUT_CREDIT, "", HALVEX_MAKER_URL}));

    QStringList opened;
    platform::setShellOpenSeam([&](const QString& url) { opened << url; });
    form->show();
    QCOMPARE(form.find<QLabel>("creditLabel")->text(),
             QStringLiteral(HALVEX_CREDIT_TEXT " " HALVEX_MAKER_URL));
    QVERIFY(form.find<QLabel>("creditLabel")->text().endsWith(QStringLiteral(HALVEX_MAKER_URL)));
    QTest::mouseClick(form.find<QLabel>("creditLabel"), Qt::LeftButton);
    platform::setShellOpenSeam({});
    QCOMPARE(opened, QStringList{HALVEX_MAKER_URL});

    // The credit line keeps white on black whatever the skin says.
    const QImage image = form.find<QLabel>("creditLabel")->grab().toImage();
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
    auto form = WindowRig(folder.path());
    QVERIFY(form.find<platform::TrayIcon>("trayIcon")->hint().isEmpty());
    QVERIFY(form.find<platform::TrayIcon>("trayIcon")
                ->hasNative()); // offscreen no tray host can come: made at once
    QVERIFY(!form.find<platform::TrayIcon>("trayIcon")->native().icon().isNull());
    QCOMPARE(form.find<platform::TrayIcon>("trayIcon")->popupMenu(), form.find<QMenu>("trayMenu"));
    const QList<QAction*> items = form.find<QMenu>("trayMenu")->actions();
    QList<QAction*> entries{
        form.find<QAction>("hintAction"),    form.find<QAction>("hintSeparator"),
        form.find<QAction>("historyAction"), form.find<QAction>("alarmsAction"),
        form.find<QAction>("aboutAction"),   form.find<QAction>("menuSeparator"),
        form.find<QAction>("quitAction")};
#if HALVEX_INTEGRATIONS
    // Only where the build has MQTT and metrics.
    entries.insert(4, form.find<QAction>("integrationsAction"));
    QCOMPARE(entries[4]->text(), QStringLiteral("Integrations…"));
#else
    QVERIFY(!form->findChild<QAction*>(QStringLiteral("integrationsAction")));
    QVERIFY(!form->findChild<QToolButton*>(QStringLiteral("integrationsButton")));
#endif
    QCOMPARE(items, entries);
    // The hint's entry: a line to read, with the program's name until the first reading.
    QCOMPARE(form.find<QAction>("hintAction")->text(), QStringLiteral("Halvex - Radex ONE"));
    QVERIFY(!form.find<QAction>("hintAction")->isEnabled());
    QVERIFY(form.find<QAction>("hintSeparator")->isSeparator());
    QCOMPARE(form.find<QAction>("historyAction")->text(), QStringLiteral("History…"));
    QCOMPARE(form.find<QAction>("aboutAction")->text(), QStringLiteral("About"));
    QVERIFY(form.find<QAction>("menuSeparator")->isSeparator());
    QCOMPARE(form.find<QAction>("quitAction")->text(), QStringLiteral("Quit"));
    QVERIFY(!form.find<QAction>("aboutAction")->icon().isNull());
    QVERIFY(!form.find<QAction>("quitAction")->icon().isNull());

    // A hint set on the tray icon is its tooltip.
    form.find<platform::TrayIcon>("trayIcon")
        ->setHint(QStringLiteral("Halvex (Radex ONE @ COM3)\r\nCPM:42\r\nLast update: x"));
    QCOMPARE(form.find<platform::TrayIcon>("trayIcon")->hint(),
             QStringLiteral("Halvex (Radex ONE @ COM3)\r\nCPM:42\r\nLast update: x"));
    QCOMPARE(form.find<platform::TrayIcon>("trayIcon")->native().toolTip(),
             QStringLiteral("Halvex (Radex ONE @ COM3)\nCPM:42\nLast update: x"));
    QCOMPARE(form.find<QAction>("hintAction")->text(),
             QStringLiteral("Halvex (Radex ONE @ COM3), CPM:42, Last update: x"));
    QVERIFY(!form.find<QAction>("hintAction")->isEnabled());
}

// The brightest green in an area: lime text reaches 255, the skin's dim colours stay near 139
// (placeholder) and 111 (disabled), their smoothed edges below that.
static int maxGreen(const QImage& image, QRect area) {
    int most = 0;
    area &= image.rect();
    for (int y = area.top(); y <= area.bottom(); ++y)
        for (int x = area.left(); x <= area.right(); ++x)
            most = std::max(most, image.pixelColor(x, y).green());
    return most;
}

void TestMainWindow::trayMenuHintIsDimAndElided() {
    SettingsFolder folder;
    auto form = WindowRig(folder.path());
    const QString port =
        QStringLiteral("/dev/serial/by-id/usb-Silicon_Labs_CP2102N_USB_to_UART_Bridge_Controller_"
                       "4c8f1e2a9b3dd51190b7a1c2d3e4f5a6-if00-port0");
    const auto menuWidth = [&form] {
        form.find<QMenu>("trayMenu")->ensurePolished();
        form.find<QMenu>("trayMenu")->adjustSize();
        return form.find<QMenu>("trayMenu")->sizeHint().width();
    };
    form.find<platform::TrayIcon>("trayIcon")
        ->setHint(QStringLiteral(
            "Halvex (Radex ONE @ ttyUSB0)\r\nCPM:42\r\nLast update: 20.12.26 17:40:01"));
    const int shortPort = menuWidth();
    form.find<platform::TrayIcon>("trayIcon")
        ->setHint(QStringLiteral("Halvex (Radex ONE @ ") + port +
                  QStringLiteral(")\r\nCPM:42\r\nLast update: 20.12.26 17:40:01"));
    const QString entry = form.find<QAction>("hintAction")->text();
    QVERIFY2(entry.startsWith(QStringLiteral("Halvex (Radex ONE @ /dev/serial")),
             qPrintable(entry));
    QVERIFY2(entry.endsWith(QStringLiteral("port0), CPM:42, Last update: 20.12.26 17:40:01")),
             qPrintable(entry));
    QVERIFY(entry.contains(QChar(0x2026)) && !entry.contains(QStringLiteral("4c8f1e2a9b3dd511")));
    // The path takes the room of a few words more than a short port, not the 800 px it would.
    const int longPort = menuWidth();
    const int room = QFontMetrics(QApplication::font("QMenu")).averageCharWidth() * 26;
    QVERIFY2(longPort <= std::max(shortPort + room, platform::kHintEntryWidth + 60),
             qPrintable(QStringLiteral("%1 against %2").arg(longPort).arg(shortPort)));
    // A short port is shown whole.
    form.find<platform::TrayIcon>("trayIcon")
        ->setHint(QStringLiteral("Halvex (Radex ONE @ COM3)\r\nCPM:42\r\nLast update: x"));
    QCOMPARE(form.find<QAction>("hintAction")->text(),
             QStringLiteral("Halvex (Radex ONE @ COM3), CPM:42, Last update: x"));

    // The disabled entry in the skin's dim colour, the commands in lime.
    const QImage menu = form.find<QMenu>("trayMenu")->grab().toImage();
    const int hint = maxGreen(
        menu, form.find<QMenu>("trayMenu")->actionGeometry(form.find<QAction>("hintAction")));
    QVERIFY2(hint > 80 && hint < 130, qPrintable(QString::number(hint)));
    QVERIFY(
        maxGreen(menu,
                 form.find<QMenu>("trayMenu")->actionGeometry(form.find<QAction>("aboutAction"))) >
        200);
}

void TestMainWindow::defaultCredentialsLookLikePlaceholders_data() {
    QTest::addColumn<QByteArray>("file"); // empty: none
    QTest::addColumn<bool>("userDim");
    QTest::addColumn<bool>("passwordDim");
    QTest::newRow("first start") << QByteArray() << true << true;
    QTest::newRow("defaults stored")
        << QByteArray("[MAIN]\nuser=user_name\npwd=password\n") << true << true;
    QTest::newRow("an account") << QByteArray("[MAIN]\nuser=alice\npwd=s3cret\n") << false << false;
    QTest::newRow("user only") << QByteArray("[MAIN]\nuser=alice\n") << false << true;
}

void TestMainWindow::defaultCredentialsLookLikePlaceholders() {
    QFETCH(QByteArray, file);
    QFETCH(bool, userDim);
    QFETCH(bool, passwordDim);
    SettingsFolder folder;
    if (!file.isEmpty())
        folder.put(file);
    auto form = WindowRig(folder.path());
    form->show();
    form.find<QTabWidget>("tabs")->setCurrentWidget(form.find<QWidget>("settingsPage"));
    const auto brightest = [](QLineEdit* edit) {
        return maxGreen(edit->grab().toImage(), edit->rect().adjusted(2, 2, -2, -2));
    };
    QCOMPARE(form.find<QLineEdit>("userEdit")->property("defaultText").toBool(), userDim);
    QCOMPARE(form.find<QLineEdit>("passwordEdit")->property("defaultText").toBool(), passwordDim);
    QCOMPARE(brightest(form.find<QLineEdit>("userEdit")) < 160, userDim);
    QCOMPARE(brightest(form.find<QLineEdit>("passwordEdit")) < 160, passwordDim);
    QVERIFY(brightest(form.find<QLineEdit>("userEdit")) > 100); // there is text, dim or not
    // The field holds what the file holds; a first start still writes nothing.
    QCOMPARE(form.find<QLineEdit>("userEdit")->text(),
             file.contains("alice") ? "alice" : "user_name");
    QCOMPARE(QFile::exists(folder.path()), !file.isEmpty());

    // Typed into, the text is the person's own and shows as such.
    form.find<QLineEdit>("userEdit")->setFocus();
    form.find<QLineEdit>("userEdit")->end(false);
    QTest::keyClicks(form.find<QLineEdit>("userEdit"), QStringLiteral("x"));
    QVERIFY(!form.find<QLineEdit>("userEdit")->property("defaultText").toBool());
    QVERIFY(brightest(form.find<QLineEdit>("userEdit")) > 200);
}

void TestMainWindow::trayClicksToggleWindow() {
    SettingsFolder folder;
    auto form = WindowRig(folder.path());
    platform::TrayIcon& tray = *form.find<platform::TrayIcon>("trayIcon");
    form->show();
    QVERIFY(tray.isWindowShown());
    tray.handleActivation(QSystemTrayIcon::Trigger);
    QVERIFY(!form->isVisible()); // Shown -> In the tray
    tray.handleActivation(QSystemTrayIcon::Trigger);
    QVERIFY(form->isVisible()); // In the tray -> Shown
    QVERIFY(!form->isMinimized());
    tray.handleActivation(QSystemTrayIcon::DoubleClick); // adds nothing to its first click
    QVERIFY(form->isVisible());
    tray.handleActivation(QSystemTrayIcon::Trigger);
    QVERIFY(!form->isVisible());

    // A minimised window counts as not shown: the click brings it back.
    form->showMinimized();
    tray.handleActivation(QSystemTrayIcon::Trigger);
    QVERIFY(form->isVisible());
    QVERIFY(!form->isMinimized());

    // Right click or keyboard: the menu, also while the window is in the tray.
    tray.hideToTray();
    tray.handleActivation(QSystemTrayIcon::Context);
    QTRY_VERIFY(form.find<QMenu>("trayMenu")->isVisible());
    form.find<QMenu>("trayMenu")->hide();
    QVERIFY(!form->isVisible());
}

void TestMainWindow::hintShowsTextBeforeBarUpTo127_data() {
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("shown");
    QTest::addColumn<QString>("entry"); // the menu entry's text
    const QString long200 = QString(200, QLatin1Char('x'));
    QTest::newRow("empty") << ""
                           << ""
                           << "before a reading";
    QTest::newRow("plain") << "CPM:25"
                           << "CPM:25"
                           << "CPM:25";
    QTest::newRow("cut at the first bar") << "left|middle|right"
                                          << "left"
                                          << "left";
    QTest::newRow("bar first") << "|after"
                               << ""
                               << "before a reading";
    QTest::newRow("127 kept") << QString(127, QLatin1Char('a')) << QString(127, QLatin1Char('a'))
                              << QString(127, QLatin1Char('a'));
    QTest::newRow("128 cut") << QString(128, QLatin1Char('a')) << QString(127, QLatin1Char('a'))
                             << QString(127, QLatin1Char('a'));
    QTest::newRow("long before a bar")
        << long200 + "|tail" << long200.left(127) << long200.left(127);
    QTest::newRow("line breaks stay") << "a\r\nb\r\nc"
                                      << "a\r\nb\r\nc"
                                      << "a, b, c";
    QTest::newRow("ampersand is no shortcut") << "R&D @ COM3"
                                              << "R&D @ COM3"
                                              << "R&&D @ COM3";
}

void TestMainWindow::hintShowsTextBeforeBarUpTo127() {
    QFETCH(QString, text);
    QFETCH(QString, shown);
    QFETCH(QString, entry);
    platform::TrayIcon tray;
    QMenu menu;
    QAction* hintEntry = menu.addAction(QStringLiteral("x"));
    tray.setHintEntry(hintEntry, QStringLiteral("before a reading"));
    tray.setHint(QStringLiteral("an earlier hint"));
    tray.setHint(text);
    QCOMPARE(tray.hint(), shown);
    QVERIFY(tray.hasNative());
    QCOMPARE(tray.native().toolTip(),
             QString(shown).replace(QStringLiteral("\r\n"), QStringLiteral("\n")));
    QCOMPARE(hintEntry->text(), entry);
    QVERIFY(!hintEntry->isEnabled());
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
    QCOMPARE(platform::snapPosition(frame, QRect(0, 0, 1024, 740)), snapped);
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
    auto form = WindowRig(folder.path());
    form->show();
    addLog(QStringLiteral("[INFO] Reading info from Radex ONE ..."));
    addLog(QStringLiteral("[INFO] Info collected. CPM:25"));
    QDir().mkpath(QStringLiteral(SCREENSHOT_DIR));
    const QStringList names{"status", "settings", "log"};
    for (int tab = 0; tab < 3; ++tab) {
        form.find<QTabWidget>("tabs")->setCurrentIndex(tab);
        const QImage image = form->grab().toImage();
        QVERIFY(image.save(QStringLiteral(SCREENSHOT_DIR "/main-%1.png").arg(names[tab])));
        QCOMPARE(image.size(), QSize(294, 151) * image.devicePixelRatio());
        // A dark page under lime tab captions.
        QVERIFY(isDark(image.pixelColor(image.width() - 10, 110)));
        QVERIFY(limePixels(image, QRect(0, 0, 294, 24)) > 20);
    }
    form.find<QTabWidget>("tabs")->setCurrentIndex(0);
    QImage status = form->grab().toImage();
    QVERIFY(limePixels(status, form.find<QLabel>("countPanel")->geometry().translated(4, 24)) >
            100); // the big "N/A"
    form.find<QTabWidget>("tabs")->setCurrentIndex(2);
    QVERIFY(limePixels(form.find<LogView>("logView")->grab().toImage(), QRect(0, 0, 200, 30)) > 20);
    QCOMPARE(form.find<LogView>("logView")->grab().toImage().pixelColor(250, 60),
             QColor(Qt::black));

    // The menu and the message boxes wear the same skin.
    const QImage menu = form.find<QMenu>("trayMenu")->grab().toImage();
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
