#include "ui/mainwindow.h"
#include "buildconfig.h"
#include "common/addlog.h"
#include "common/globals.h"
#include "common/guard.h"
#include "common/messagebox.h"
#include "platform/httpfetch.h"
#include "platform/inifile.h"
#include "platform/shellopen.h"
#include "platform/skin.h"
#include "platform/timer.h"
#include "platform/trayicon.h"
#include "service/versioncheck.h"
#include "settings/settingskeys.h"
#include "ui/logview.h"
#include "ui/perioddialog.h"
#include "ui/portcheck.h"
#include "ui/statusline.h"
#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QCloseEvent>
#include <QComboBox>
#include <QFrame>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMouseEvent>
#include <QScreen>
#include <QScrollBar>
#include <QSignalBlocker>
#include <QTabWidget>
#include <QThread>
#include <QToolButton>

TForm1* Form1 = nullptr;
TForm2* Form2 = nullptr;

namespace {

constexpr int kClientWidth = 294;
constexpr int kClientHeight = 151;
constexpr int kPageControlHeight = 140;
constexpr int kCreditHeight = 11;

const char* const kAgent = "Radex ONE - Halvex interface by Zeltor";

// "MS Sans Serif" does not exist here; the condensed sans face comes closest to its width, so
// the captions fit the places laid out for it.
QFont formFont(int pixelSize) {
    QFont font;
    font.setFamilies({QStringLiteral("DejaVu Sans Condensed"), QStringLiteral("Arial Narrow"),
                      QStringLiteral("Liberation Sans Narrow")});
    font.setStyleHint(QFont::SansSerif);
    font.setStretch(QFont::SemiCondensed);
    font.setPixelSize(pixelSize);
    return font;
}

QLabel* makePanel(QWidget* parent, const QString& name, const QString& caption, QRect geometry) {
    auto* panel = new QLabel(caption, parent);
    panel->setObjectName(name);
    panel->setProperty("panel", true);
    panel->setAlignment(Qt::AlignCenter);
    panel->setTextFormat(Qt::PlainText);
    panel->setFrameShape(QFrame::Panel);
    panel->setGeometry(geometry);
    return panel;
}

QLabel* makeLabel(QWidget* parent, const QString& name, const QString& text, QPoint at) {
    auto* label = new QLabel(text, parent);
    label->setObjectName(name);
    label->setTextFormat(Qt::PlainText);
    label->move(at);
    label->adjustSize();
    return label;
}

QToolButton* makeImageButton(QWidget* parent, const QString& name, const QString& icon,
                             const QString& hint, QRect geometry) {
    auto* button = new QToolButton(parent);
    button->setObjectName(name);
    button->setIcon(platform::SkinIcon(icon));
    button->setIconSize(QSize(16, 16));
    button->setToolTip(hint);
    button->setAutoRaise(true);
    button->setFocusPolicy(Qt::NoFocus); // image buttons take no keyboard focus
    button->setGeometry(geometry);
    return button;
}

// Closing the window or Quit ends the message loop; outside a loop (tests) nothing is left
// behind that would make the next loop return at once.
void terminateApplication() {
    if (QThread::currentThread()->loopLevel() > 0)
        QCoreApplication::exit(0);
}

} // namespace

TForm1::TForm1() : TForm1(Options{}) {}

TForm1::TForm1(Options options) : QWidget(nullptr), options_(std::move(options)) {
    if (options_.settingsPath.isEmpty())
        options_.settingsPath = platform::IniFile::DefaultPath();
    if (!options_.portNames)
        options_.portNames = [] { return platform::ListPortNames(); };

    if (auto* app = qobject_cast<QApplication*>(QCoreApplication::instance()))
        platform::ApplySkin(*app);

    setObjectName(QStringLiteral("Form1"));
    setWindowTitle(QString::fromLatin1(kApplicationTitle));
    setWindowIcon(platform::ProgramIcon());
    setWindowFlags(Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                   Qt::WindowSystemMenuHint | Qt::WindowMinimizeButtonHint |
                   Qt::WindowCloseButtonHint);
    setFixedSize(kClientWidth, kClientHeight);
    setFont(formFont(11)); // 8 points at 96 dpi
    platform::EnableEdgeSnapping(this);

    sPageControl1 = new QTabWidget(this);
    sPageControl1->setObjectName(QStringLiteral("sPageControl1"));
    sPageControl1->setGeometry(0, 0, kClientWidth, kPageControlHeight);
    sPageControl1->setUsesScrollButtons(false);
    sTabSheet1 = new QWidget;
    sTabSheet1->setObjectName(QStringLiteral("sTabSheet1"));
    sTabSheet2 = new QWidget;
    sTabSheet2->setObjectName(QStringLiteral("sTabSheet2"));
    sTabSheet3 = new QWidget;
    sTabSheet3->setObjectName(QStringLiteral("sTabSheet3"));
    sPageControl1->addTab(sTabSheet1, QStringLiteral("Status"));
    sPageControl1->addTab(sTabSheet2, QStringLiteral("Settings"));
    sPageControl1->addTab(sTabSheet3, QStringLiteral("Log"));
    // The pages are made outside the window; give them its font explicitly.
    for (QWidget* page : {sTabSheet1, sTabSheet2, sTabSheet3})
        page->setFont(font());

    buildStatusTab();
    buildSettingsTab();
    buildLogTab();

    bottom_label = new QLabel(this);
    bottom_label->setObjectName(QStringLiteral("bottom_label"));
    bottom_label->setTextFormat(Qt::PlainText);
    bottom_label->setText(QStringLiteral(HALVEX_CREDIT_TEXT " " HALVEX_MAKER_URL));
    bottom_label->setGeometry(0, kPageControlHeight, kClientWidth, kCreditHeight);
    bottom_label->setAlignment(Qt::AlignHCenter | Qt::AlignBottom);
    bottom_label->setCursor(Qt::PointingHandCursor);
    bottom_label->setAutoFillBackground(true);
    // Outside the skin: its own colours win over the application's style sheet.
    bottom_label->setStyleSheet(
        QStringLiteral("QLabel#bottom_label { color: #ffffff; background-color: #000000; "
                       "border: none; padding: 0; margin: 0; }"));
    {
        QFont credit;
        credit.setFamilies({QStringLiteral("Lucida Console"), QStringLiteral("DejaVu Sans Mono")});
        credit.setStyleHint(QFont::Monospace);
        credit.setPixelSize(kCreditHeight);
        // The build's credit may be longer than the window is wide: narrow the face to fit.
        const int natural = QFontMetrics(credit).horizontalAdvance(bottom_label->text());
        if (natural > kClientWidth)
            credit.setStretch(std::max(50, kClientWidth * 100 / natural));
        bottom_label->setFont(credit);
    }
    bottom_label->installEventFilter(this);

    buildComponents();
    bindHandlers();

    setTabOrder(ComboBox_PORT, sEdit1);
    setTabOrder(sEdit1, sEdit2);

    SetLogSink([this](const QString& line) { AppendLogLine(line); });
    SetBoxOwner(this);

    Guarded([this] { FormCreate(); });
}

TForm1::~TForm1() {
    SetLogSink({});
    SetBoxOwner(nullptr);
    // Quit leaves the settings object unreleased; dropping it here touches no file.
    delete IniFile;
    IniFile = nullptr;
    if (Form1 == this)
        Form1 = nullptr;
    ComPort1.Close();
}

void TForm1::buildStatusTab() {
    sPanel2 = makePanel(sTabSheet1, QStringLiteral("sPanel2"), QStringLiteral("N/A"),
                        QRect(0, 0, 153, 112));
    sPanel2->setFont(formFont(40));
    sPanel3 =
        makePanel(sPanel2, QStringLiteral("sPanel3"), QStringLiteral("CPM"), QRect(0, 0, 153, 16));
    sPanel3->setFont(formFont(11));
    sPanel4 = makePanel(sPanel2, QStringLiteral("sPanel4"), QStringLiteral("Last update : N/A"),
                        QRect(0, 96, 153, 16));
    sPanel4->setFont(formFont(11));

    sCheckBox1 = new QCheckBox(QStringLiteral("Enable upload"), sTabSheet1);
    sCheckBox1->setObjectName(QStringLiteral("sCheckBox1"));
    sCheckBox1->setGeometry(174, 48, 96, 19);
    sCheckBox1->setFont(formFont(11));
    sCheckBox1->setChecked(false);
}

void TForm1::buildSettingsTab() {
    sLabel1 = makeLabel(sTabSheet2, QStringLiteral("sLabel1"),
                        QStringLiteral("Radex ONE COM port:"), QPoint(7, 15));

    ComboBox_PORT = new QComboBox(sTabSheet2);
    ComboBox_PORT->setObjectName(QStringLiteral("ComboBox_PORT"));
    ComboBox_PORT->setEditable(false); // pick only
    ComboBox_PORT->setGeometry(123, 11, 121, 21);

    sSpeedButton1 =
        makeImageButton(sTabSheet2, QStringLiteral("sSpeedButton1"), QStringLiteral("info"),
                        QStringLiteral("Check connection"), QRect(250, 11, 22, 21));

    sPanel1 = new QFrame(sTabSheet2);
    sPanel1->setObjectName(QStringLiteral("sPanel1"));
    sPanel1->setFrameShape(QFrame::Panel);
    sPanel1->setGeometry(0, 42, 283, 3);

    sLabel2 = makeLabel(sTabSheet2, QStringLiteral("sLabel2"), QStringLiteral("Halvex connection"),
                        QPoint(81, 51));

    sEdit1 = new QLineEdit(QString(settings::kUserPlaceholder), sTabSheet2);
    sEdit1->setObjectName(QStringLiteral("sEdit1"));
    sEdit1->setGeometry(6, 75, 102, 21);

    sEdit2 = new QLineEdit(QString(settings::kPasswordPlaceholder), sTabSheet2);
    sEdit2->setObjectName(QStringLiteral("sEdit2"));
    sEdit2->setEchoMode(QLineEdit::Password);
    sEdit2->setGeometry(115, 75, 102, 21);

    sSpeedButton3 =
        makeImageButton(sTabSheet2, QStringLiteral("sSpeedButton3"), QStringLiteral("gear"),
                        QStringLiteral("Set submission period"), QRect(223, 75, 22, 22));
    sSpeedButton2 =
        makeImageButton(sTabSheet2, QStringLiteral("sSpeedButton2"), QStringLiteral("info"),
                        QStringLiteral("Check credentials"), QRect(250, 75, 22, 22));

    ComComboBox1 = new QComboBox(sTabSheet2);
    ComComboBox1->setObjectName(QStringLiteral("ComComboBox1"));
    ComComboBox1->setEditable(false);
    ComComboBox1->setFocusPolicy(Qt::NoFocus);
    ComComboBox1->hide();
}

void TForm1::buildLogTab() {
    memo = new LogView(sTabSheet3);
    memo->setObjectName(QStringLiteral("memo"));
    memo->setGeometry(0, 0, 286, 112);
    memo->setReadOnly(false);
    memo->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    memo->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    QFont terminal;
    terminal.setFamilies({QStringLiteral("Terminal"), QStringLiteral("DejaVu Sans Mono")});
    terminal.setStyleHint(QFont::TypeWriter);
    terminal.setPixelSize(9);
    memo->setFont(terminal);
}

void TForm1::buildComponents() {
    PopupMenu1 = new QMenu(this);
    PopupMenu1->setObjectName(QStringLiteral("PopupMenu1"));
    A1 =
        PopupMenu1->addAction(platform::SkinIcon(QStringLiteral("about")), QStringLiteral("About"));
    A1->setObjectName(QStringLiteral("A1"));
    N1 = PopupMenu1->addSeparator();
    N1->setObjectName(QStringLiteral("N1"));
    E1 = PopupMenu1->addAction(platform::SkinIcon(QStringLiteral("quit")), QStringLiteral("Quit"));
    E1->setObjectName(QStringLiteral("E1"));

    JvTrayIcon1 = new platform::TrayIcon(this);
    JvTrayIcon1->setObjectName(QStringLiteral("JvTrayIcon1"));
    JvTrayIcon1->SetIcon(platform::ProgramIcon());
    JvTrayIcon1->SetPopupMenu(PopupMenu1);
    JvTrayIcon1->SetWindow(this);
    JvTrayIcon1->SetHint(QString());
    JvTrayIcon1->Show();

    http = new platform::HttpFetch(this);
    http->setObjectName(QStringLiteral("http"));
    http->Agent = QString::fromLatin1(kAgent);
    http->AcceptTypes = QStringLiteral("*/*");
    http->BinaryData = false;
    http->UseCache = false;
    http->WaitThread = false;
    http->OnDoneString = [](platform::HttpFetch*, const QByteArray& body) {
        Guarded([&] { httpDoneString(body); });
    };
    http->OnError = [](platform::HttpFetch*) { Guarded([] { httpError(); }); };

    http_ver = new platform::HttpFetch(this);
    http_ver->setObjectName(QStringLiteral("http_ver"));
    http_ver->Agent = QString::fromLatin1(kAgent);
    http_ver->AcceptTypes = QStringLiteral("*/*");
    http_ver->BinaryData = false;
    http_ver->UseCache = false;
    http_ver->WaitThread = false;
    http_ver->URL = VersionCheckUrl();
    http_ver->OnDoneString = [](platform::HttpFetch*, const QByteArray& body) {
        Guarded([&] { http_verDoneString(body); });
    };
    http_ver->OnError = [](platform::HttpFetch*) { Guarded([] { http_verError(); }); };

    Timer1 = new platform::Timer(this);
    Timer1->setObjectName(QStringLiteral("Timer1"));
    Timer1->SetInterval(30000);
    Timer2 = new platform::Timer(this);
    Timer2->setObjectName(QStringLiteral("Timer2"));
    Timer2->SetInterval(100);
    Timer2->SetEnabled(true);
    upd = new platform::Timer(this);
    upd->setObjectName(QStringLiteral("upd"));
    upd->SetInterval(1000);
    upd->SetEnabled(true);

    // The list of ports is taken once, while the window is built.
    for (const std::string& name : options_.portNames())
        ComComboBox1->addItem(QString::fromStdString(name));
    ComComboBox1->setCurrentIndex(-1);

    radexLink.ComPort1 = &ComPort1;
    radexLink.selectedPortName = [this] {
        return ComComboBox1->currentIndex() < 0 ? QString() : ComComboBox1->currentText();
    };
    radexLink.setTrayHint = [this](const QString& hint) { JvTrayIcon1->SetHint(hint); };

    submissionLink.http = http;
    submissionLink.userName = [this] { return sEdit1->text(); };
    submissionLink.password = [this] { return sEdit2->text(); };
}

void TForm1::bindHandlers() {
    // activated: only a pick by the user, never a selection made from code.
    connect(ComboBox_PORT, &QComboBox::activated, this,
            [this] { Guarded([this] { ComboBox_PORTChange(); }); });
    // textChanged: every change of the text, from code too, but not a set to the same text.
    connect(sEdit1, &QLineEdit::textChanged, this, [this] { Guarded([this] { sEdit1Change(); }); });
    connect(sEdit2, &QLineEdit::textChanged, this, [this] { Guarded([this] { sEdit2Change(); }); });
    connect(A1, &QAction::triggered, this, [this] { Guarded([this] { A1Click(); }); });
    connect(E1, &QAction::triggered, this, [this] { Guarded([this] { E1Click(); }); });
    connect(sSpeedButton2, &QToolButton::clicked, this,
            [this] { Guarded([this] { sSpeedButton2Click(submissionLink); }); });
    upd->OnTimer = [this] { updTimer(*upd, *http_ver); };

    // --- Wiring point (upload switch, schedule, status, period dialog) ---
    switchLink = {sCheckBox1, ComboBox_PORT, sEdit1, sPanel2, Timer1, &radexLink, &submissionLink};
    // toggled: every change of the state, from code too, so a failed test that turns the
    // switch off runs it again, nested.
    connect(sCheckBox1, &QCheckBox::toggled, this,
            [this] { Guarded([this] { sCheckBox1Click(switchLink); }); });
    Timer1->OnTimer = [this] { Timer1Timer(switchLink); };
    Timer2->OnTimer = [this] { Timer2Timer(*sPanel4); };
    connect(sSpeedButton1, &QToolButton::clicked, this,
            [this] { Guarded([this] { sSpeedButton1Click(radexLink); }); });
    connect(sSpeedButton3, &QToolButton::clicked, this, [this] {
        Guarded([this] {
            if (Form2)
                sSpeedButton3Click(*Form2, *this);
        });
    });
    // --- end of wiring point ---
}

void TForm1::FormCreate() {
    Version = QString::fromLatin1(kVersionText);
    delete IniFile;
    IniFile = new platform::IniFile(options_.settingsPath);
    sPageControl1->setCurrentIndex(0);

    ComboBox_PORT->clear();
    for (int i = 0; i < ComComboBox1->count(); ++i)
        ComboBox_PORT->addItem(ComComboBox1->itemText(i));

    const QString port = settings::ReadPort(*IniFile);
    const int index = ComboBox_PORT->findText(port, Qt::MatchExactly | Qt::MatchCaseSensitive);
    ComboBox_PORT->setCurrentIndex(index); // -1: nothing selected, no text
    ComComboBox1->setCurrentIndex(index);
    ComPort1.SetPortName(ComboBox_PORT->currentText().toStdString());

    sEdit1->setText(settings::ReadUser(*IniFile));
    bool unreadable = false;
    const QString password = settings::ReadPassword(*IniFile, &unreadable);
    if (unreadable) {
        // A stored password that cannot be turned back now (a locked keyring, another
        // account's value) shows as empty, but is not overwritten until the user types one.
        const QSignalBlocker quiet(sEdit2);
        sEdit2->setText(password);
    } else {
        sEdit2->setText(password);
    }
}

void TForm1::FormClose() {
    if (!IniFile)
        return;
    platform::IniFile* ini = std::exchange(IniFile, nullptr);
    std::unique_ptr<platform::IniFile> release(ini);
    release->UpdateFile();
}

void TForm1::ComboBox_PORTChange() {
    ComComboBox1->setCurrentIndex(ComboBox_PORT->currentIndex());
    const QString port = ComboBox_PORT->currentText();
    if (!IniFile)
        return;
    settings::WritePort(*IniFile, port);
    ComPort1.SetPortName(port.toStdString());
}

void TForm1::sEdit1Change() {
    if (IniFile)
        settings::WriteUser(*IniFile, sEdit1->text());
}

void TForm1::sEdit2Change() {
    if (IniFile)
        settings::WritePassword(*IniFile, sEdit2->text());
}

void TForm1::bottom_labelClick() {
    platform::ShellOpen(QStringLiteral(HALVEX_MAKER_URL));
}

void TForm1::A1Click() {
    InformationBox(Version + QLatin1Char('\n') + QStringLiteral(HALVEX_ABOUT_CREDIT) +
                   QStringLiteral("\n\n") + QStringLiteral(HALVEX_MAKER_URL));
}

void TForm1::E1Click() {
    terminateApplication();
}

void TForm1::AppendLogLine(const QString& line) {
    // The view always moves to the new line, also when the user had scrolled away.
    memo->appendLine(line);
}

void TForm1::closeEvent(QCloseEvent* event) {
    Guarded([this] { FormClose(); });
    event->accept();
    terminateApplication();
}

void TForm1::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    if (centred_)
        return;
    centred_ = true;
    if (QScreen* s = screen()) {
        const QRect area = s->availableGeometry();
        move(area.center() - QPoint(width() / 2, height() / 2));
    }
}

bool TForm1::eventFilter(QObject* watched, QEvent* event) {
    if (watched == bottom_label && event->type() == QEvent::MouseButtonRelease) {
        auto* mouse = static_cast<QMouseEvent*>(event);
        if (mouse->button() == Qt::LeftButton &&
            bottom_label->rect().contains(mouse->position().toPoint()))
            Guarded([this] { bottom_labelClick(); });
        return true;
    }
    return QWidget::eventFilter(watched, event);
}
