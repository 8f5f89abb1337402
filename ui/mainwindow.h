#pragma once
#include "ui/busycursor.h"
#include <QString>
#include <QWidget>
#include <functional>
#include <memory>
#include <optional>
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
class Radex;
class Settings;
class Uploader;
class AlarmsDialog;
class IntegrationsDialog;
class DosimeterDialog;
namespace health {
class Alarms;
enum class Check;
} // namespace health

namespace settings {
class FieldWrites;
}

namespace platform {
class HttpFetch;
class Timer;
class TrayIcon;
} // namespace platform

// The main window: the Status, Settings and Log tabs, the credit line, the tray icon with its
// menu. It makes the program's settings, dosimeter and uploader, shows what they tell and
// passes on what the person asks of them.
class MainWindow : public QWidget {
    Q_OBJECT
public:
    using PortNameSource = std::function<std::vector<std::string>()>;

    struct Options {
        QString settingsPath;     // empty: config.cfg beside the executable
        PortNameSource portNames; // empty: the serial ports present
        QString logFolder;        // empty: the state folder
    };

    // Builds every control, then shows the settings (loadSettings); the period dialog hidden.
    MainWindow();
    explicit MainWindow(Options options);
    ~MainWindow() override;

    Settings& settings() const { return *settings_; }
    // The version the About box and the version check tell.
    const QString& programVersion() const { return programVersion_; }
    // What the program's start connects beside the window: the integrations and the tray wait.
    Uploader& uploader() const { return *uploader_; }
    health::Alarms& alarms() const { return *alarms_; }
    platform::TrayIcon& trayIcon() const { return *trayIcon_; }

    // Turns the switch on when uploading was on as the last run left it (runs after show).
    void restoreUploading();

signals:
    // The Integrations dialog saved sections MQTT or METRICS, to take effect now.
    void integrationsChanged();

protected:
    void closeEvent(QCloseEvent* event) override;
    void showEvent(QShowEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private slots:
    void onClose();
    void onPortChosen();
    void onUserEdited();
    void onPasswordEdited();
    void onRefusalDue();
    void onFocusChanged(QWidget* now);
    void onKeyringAnswered();
    void onCreditClicked();
    void onAboutTriggered();
    void onHistoryTriggered();
    void onQuitTriggered();
    void onAutostartSwitchClicked();
    void onAlarmsTriggered();
    void onIntegrationsTriggered(); // where the build has MQTT and metrics
    void onDosimeterTriggered();
    // The dosimeter's identity, once read, in the tray menu's first entry (the About box reads
    // it when shown).
    void showIdentity();
    // An alarm's edge the tray's failure runs do not tell (frozen values, a high dose rate):
    // the desktop's notification (the tray's balloon without a notification service) and the
    // tray icon's mark.
    void onAlarmChanged(health::Check check, bool raised, const QString& cause);
    // The ports present now, in the list; the chosen one stays chosen.
    void refreshPortList();
    // The stored submission period, beside the switch.
    void showPeriod();

    // Sets the "Start with the session" box to what the session's start holds now.
    void showAutostartState();

    // Appends one finished log line at the end of the log view and scrolls to it.
    void appendLogLine(const QString& line);

private:
    void loadSettings();
    bool isTypingInAField() const;
    static void fitCaptions(MainWindow& w);
    void buildStatusTab();
    void buildSettingsTab();
    void buildLogTab();
    void buildTrayAndServices();
    void bindHandlers();
    template <typename Sender, typename Signal, typename Handler>
    void bind(Sender* sender, Signal signal, Handler handler);
    void rememberUploading();
    void connectUploader();
    void passCredentials();
    QString selectedPortName() const;
    // "Integrations…", where the build has MQTT and metrics.
    void buildIntegrations();
    // Runs a request to the dosimeter now, or after the reading cycle that holds the port.
    void runBetweenCycles(std::function<void()> request);

    // The widgets and the objects the window makes; each one's object name is its member's.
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
    QLabel* periodLabel = nullptr; // the submission period, beside the switch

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
    QToolButton* alarmsButton = nullptr;    // "Alarms…", opens alarmsDialog
    QToolButton* dosimeterButton = nullptr; // "Dosimeter…", opens dosimeterDialog

    // Log tab.
    LogView* logView = nullptr;     // the newest lines; moves into logKeeper's window
    LogKeeper* logKeeper = nullptr; // every line also to the log files

    QLabel* creditLabel = nullptr;

    platform::TrayIcon* trayIcon_ = nullptr;
    TrayIndicator* trayIndicator = nullptr; // trayIcon's picture and notifications
    QMenu* trayMenu = nullptr;
    QAction* hintAction = nullptr; // disabled: the tray hint on one line, else the program's name
    QAction* hintSeparator = nullptr;
    QAction* historyAction = nullptr; // "History…", opens the history window
    QAction* alarmsAction = nullptr;  // "Alarms…"
    QAction* aboutAction = nullptr;
    QAction* menuSeparator = nullptr;
    QAction* quitAction = nullptr;
    Radex* radex = nullptr;                         // the dosimeter on the chosen port
    Uploader* uploader_ = nullptr;                  // run by uploadSwitch
    health::Alarms* alarms_ = nullptr;              // the health checks, fed by the uploader
    AlarmsDialog* alarmsDialog = nullptr;           // "Alarms…"
    DosimeterDialog* dosimeterDialog = nullptr;     // "Dosimeter…": the device's own settings
    PeriodDialog* periodDialog = nullptr;           // hidden; modal to this window alone
    platform::HttpFetch* submissionFetch = nullptr; // the uploader's
    platform::HttpFetch* versionFetch = nullptr;
    platform::Timer* submissionTimer = nullptr;   // the uploader's; stopped at start
    platform::Timer* statusTimer = nullptr;       // 100 ms
    platform::Timer* versionCheckTimer = nullptr; // once, 1000 ms after start
    settings::FieldWrites* fieldWrites = nullptr; // the user name's and password's writes

    Options options_;
    std::unique_ptr<Settings> settings_;
    QString programVersion_;
    std::optional<BusyCursor> busy_; // while the uploader reads
    bool centred_ = false;
    bool passwordAwaitsKeyring_ = false;       // the field waits for the keyring's key, untyped
    QToolButton* integrationsButton = nullptr; // "Integrations…" on the Settings tab
    QAction* integrationsAction = nullptr;     // "Integrations…" in the tray menu
    IntegrationsDialog* integrationsDialog = nullptr; // sections MQTT and METRICS
    std::vector<std::function<void()>> afterReading_; // requests asked while a cycle ran
};
