#pragma once
#include "device/readingcycle.h"
#include "platform/serial/serialport.h"
#include "service/submission.h"
#include "ui/uploadswitch.h"
#include <QString>
#include <QWidget>
#include <functional>
#include <string>
#include <vector>

class QAction;
class QCheckBox;
class QComboBox;
class QFrame;
class QLabel;
class QLineEdit;
class QMenu;
class QTabWidget;
class QToolButton;
class LogView;
class LogKeeper;
class PeriodDialog;
class HistoryWindow;
class TrayIndicator;

namespace settings {
class FieldWrites;
}

namespace platform {
class HttpFetch;
class Timer;
class TrayIcon;
} // namespace platform

// The main window: the Status, Settings and Log tabs, the credit line, the tray icon with its
// menu, and the components the other handlers drive.
class MainWindow : public QWidget {
    Q_OBJECT
public:
    using PortNameSource = std::function<std::vector<std::string>()>;

    struct Options {
        QString settingsPath;     // empty: config.cfg beside the executable
        PortNameSource portNames; // empty: the serial ports present
        QString logFolder;        // empty: the state folder
    };

    // Builds every control and component, then runs onCreate.
    MainWindow();
    explicit MainWindow(Options options);
    ~MainWindow() override;

    // Tab set and pages: "Status", "Settings", "Log".
    QTabWidget* tabs = nullptr;
    QWidget* statusPage = nullptr;
    QWidget* settingsPage = nullptr;
    QWidget* logPage = nullptr;

    // Status tab. A panel's caption is its text().
    QLabel* countPanel = nullptr;
    QLabel* countUnitPanel = nullptr; // "CPM", inside the count panel
    QLabel* lastUpdatePanel = nullptr;
    QCheckBox* uploadSwitch = nullptr;

    // Settings tab.
    QLabel* portLabel = nullptr;
    QComboBox* portCombo = nullptr;
    QToolButton* checkPortButton = nullptr;
    QFrame* settingsDivider = nullptr;
    QLabel* connectionLabel = nullptr;
    QLineEdit* userEdit = nullptr;
    QLineEdit* passwordEdit = nullptr; // masked
    QToolButton* periodButton = nullptr;
    QToolButton* checkCredentialsButton = nullptr;
    QComboBox* presentPortsCombo = nullptr; // hidden; taken once while the window is built
    QCheckBox* autostartSwitch = nullptr;   // "Start with the session": shows the entry on disk

    // Log tab.
    LogView* logView = nullptr;     // the newest lines; moves into logKeeper's window
    LogKeeper* logKeeper = nullptr; // every line also to the log files

    QLabel* creditLabel = nullptr;

    // Components.
    platform::TrayIcon* trayIcon = nullptr;
    TrayIndicator* trayIndicator = nullptr; // trayIcon's picture and notifications
    QMenu* trayMenu = nullptr;
    QAction* hintAction = nullptr; // disabled: the tray hint on one line, else the program's name
    QAction* hintSeparator = nullptr;
    QAction* historyAction = nullptr; // "History…", opens the history window
    QAction* aboutAction = nullptr;
    QAction* menuSeparator = nullptr;
    QAction* quitAction = nullptr;
    platform::SerialPort serialPort;
    platform::HttpFetch* submissionFetch = nullptr;
    platform::HttpFetch* versionFetch = nullptr;
    platform::Timer* submissionTimer = nullptr;   // stopped at start
    platform::Timer* statusTimer = nullptr;       // 100 ms
    platform::Timer* versionCheckTimer = nullptr; // once, 1000 ms after start
    settings::FieldWrites* fieldWrites = nullptr; // the user name's and password's writes

    // What the reading cycle and the submission use of this window.
    RadexLink radexLink;
    SubmissionLink submissionLink;

    // Handlers.
    void onCreate();
    void onClose();
    void onPortChosen();
    void onUserEdited();
    void onPasswordEdited();
    void onKeyringAnswered();
    void onCreditClicked();
    void onAboutTriggered();
    void onHistoryTriggered();
    void onQuitTriggered();
    void onAutostartSwitchClicked();

    // Sets the "Start with the session" box to what the session's start holds now.
    void showAutostartState();

    // Turns the switch on when uploading was on as the last run left it (runs after show).
    void restoreUploading();

    // --- Wiring point (upload switch, schedule, status, period dialog) ---
    // Their handlers are declared beside their units and bound in bindHandlers():
    //   onUploadSwitchToggled  <- uploadSwitch toggled
    //   onSubmissionTimeout    <- submissionTimer timeout
    //   onStatusTimeout        <- statusTimer timeout
    //   onCheckPortClicked     <- checkPortButton clicked
    //   onPeriodButtonClicked  <- periodButton clicked
    UploadSwitchLink switchLink; // what the switch and onSubmissionTimeout use of this window
    // --- end of wiring point ---

    // Appends one finished log line at the end of the log view and scrolls to it.
    void appendLogLine(const QString& line);

protected:
    void closeEvent(QCloseEvent* event) override;
    void showEvent(QShowEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void buildStatusTab();
    void buildSettingsTab();
    void buildLogTab();
    void buildComponents();
    void bindHandlers();
    template <typename Sender, typename Signal, typename Handler>
    void bind(Sender* sender, Signal signal, Handler handler);
    static void prepareFetch(platform::HttpFetch& fetch);
    void rememberUploading();

    Options options_;
    bool centred_ = false;
    bool passwordAwaitsKeyring_ = false; // the field waits for the keyring's key, untyped
};

// The program's two windows: the main window is created first; the period dialog is created
// hidden right after it.
extern MainWindow* theMainWindow;
extern PeriodDialog* thePeriodDialog;
