#pragma once
#include "device/readingcycle.h"
#include "platform/serialport.h"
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
class TForm2;

namespace platform {
class HttpFetch;
class Timer;
class TrayIcon;
} // namespace platform

// The main window: the Status, Settings and Log tabs, the credit line, the tray icon with its
// menu, and the components the other handlers drive.
class TForm1 : public QWidget {
    Q_OBJECT
public:
    using PortNameSource = std::function<std::vector<std::string>()>;

    struct Options {
        QString settingsPath;     // empty: config.cfg beside the executable
        PortNameSource portNames; // empty: the serial ports present
    };

    // Builds every control and component, then runs FormCreate.
    TForm1();
    explicit TForm1(Options options);
    ~TForm1() override;

    // Tab set and pages.
    QTabWidget* sPageControl1 = nullptr;
    QWidget* sTabSheet1 = nullptr; // "Status"
    QWidget* sTabSheet2 = nullptr; // "Settings"
    QWidget* sTabSheet3 = nullptr; // "Log"

    // Status tab. A panel's caption is its text().
    QLabel* sPanel2 = nullptr; // the big count
    QLabel* sPanel3 = nullptr; // "CPM"
    QLabel* sPanel4 = nullptr; // "Last update : N/A"
    QCheckBox* sCheckBox1 = nullptr;

    // Settings tab.
    QLabel* sLabel1 = nullptr;
    QComboBox* ComboBox_PORT = nullptr;
    QToolButton* sSpeedButton1 = nullptr; // "Check connection"
    QFrame* sPanel1 = nullptr;            // divider
    QLabel* sLabel2 = nullptr;
    QLineEdit* sEdit1 = nullptr;          // user name
    QLineEdit* sEdit2 = nullptr;          // password, masked
    QToolButton* sSpeedButton3 = nullptr; // "Set submission period"
    QToolButton* sSpeedButton2 = nullptr; // "Check credentials"
    QComboBox* ComComboBox1 = nullptr;    // hidden list of the ports present

    // Log tab.
    LogView* memo = nullptr; // holds every line for as long as the program runs

    QLabel* bottom_label = nullptr;

    // Components.
    platform::TrayIcon* JvTrayIcon1 = nullptr;
    QMenu* PopupMenu1 = nullptr;
    QAction* A1 = nullptr; // "About"
    QAction* N1 = nullptr; // separator
    QAction* E1 = nullptr; // "Quit"
    platform::SerialPort ComPort1;
    platform::HttpFetch* http = nullptr;
    platform::HttpFetch* http_ver = nullptr;
    platform::Timer* Timer1 = nullptr; // submission period, stopped at start
    platform::Timer* Timer2 = nullptr; // 100 ms status refresh
    platform::Timer* upd = nullptr;    // one-shot start-up timer, 1000 ms

    // What the reading cycle and the submission use of this window.
    RadexLink radexLink;
    SubmissionLink submissionLink;

    // Handlers.
    void FormCreate();
    void FormClose();
    void ComboBox_PORTChange();
    void sEdit1Change();
    void sEdit2Change();
    void bottom_labelClick();
    void A1Click();
    void E1Click();

    // --- Wiring point (upload switch, schedule, status, period dialog) ---
    // Their handlers are declared here and bound in the constructor at the marked place:
    //   sCheckBox1Click   <- sCheckBox1 toggled
    //   Timer1Timer       <- Timer1->OnTimer
    //   Timer2Timer       <- Timer2->OnTimer
    //   sSpeedButton1Click <- sSpeedButton1 clicked
    //   sSpeedButton3Click <- sSpeedButton3 clicked
    UploadSwitchLink switchLink; // what the switch and Timer1Timer use of this window
    // --- end of wiring point ---

    // Appends one finished log line at the end of memo and scrolls to it.
    void AppendLogLine(const QString& line);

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

    Options options_;
    bool centred_ = false;
};

// The program's two windows: Form1 is created first and is the main window; Form2, the
// period dialog, is created hidden right after it.
extern TForm1* Form1;
extern TForm2* Form2;
