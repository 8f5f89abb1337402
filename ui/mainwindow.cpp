#include "ui/mainwindow.h"
#include "buildconfig.h"
#include "common/addlog.h"
#include "common/boxes.h"
#include "common/handlerguard.h"
#include "common/program.h"
#include "device/radex.h"
#include "platform/autostart/autostart.h"
#include "platform/desktop/desktopnotifier.h"
#include "platform/desktop/display.h"
#include "platform/desktop/fontfaces.h"
#include "platform/desktop/skin.h"
#include "platform/desktop/systemshellopen.h"
#include "platform/desktop/trayicon.h"
#include "platform/http/httpfetch.h"
#include "platform/secrets/keyring.h"
#include "platform/shellopen/shellopen.h"
#include "platform/timer/timer.h"
#include "service/health/alarms.h"
#include "service/history/historyrecord.h"
#include "service/submission.h"
#include "service/uploader.h"
#include "service/versioncheck.h"
#include "settings/fieldwrites.h"
#include "settings/settings.h"
#include "settings/settingslocation.h"
#include "ui/alarmsdialog.h"
#include "ui/credentialscheck.h"
#include "ui/defaulttext.h"
#include "ui/dosimeterdialog.h"
#include "ui/history/historywindow.h"
#include "ui/integrationsdialog.h"
#include "ui/logkeeper.h"
#include "ui/logview/logview.h"
#include "ui/messagebox.h"
#include "ui/perioddialog.h"
#include "ui/portcheck.h"
#include "ui/statusline.h"
#include "ui/trayindicator.h"
#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QCloseEvent>
#include <QComboBox>
#include <QFrame>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMouseEvent>
#include <QScreen>
#include <QScrollBar>
#include <QSignalBlocker>
#include <QStyle>
#include <QStyleOptionButton>
#include <QTabWidget>
#include <QThread>
#include <QToolButton>
#include <utility>

namespace {

constexpr int kClientWidth = 294;
constexpr int kClientHeight = 151;
constexpr int kPageControlHeight = 140;
constexpr int kCreditHeight = 11;

QFont windowFont(int pixelSize) {
    QFont font;
    font.setFamilies(platform::fontFaces().window);
    font.setStyleHint(QFont::SansSerif);
    font.setStretch(platform::fontFaces().windowStretch);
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
    button->setIcon(platform::skinIcon(icon));
    button->setIconSize(QSize(16, 16));
    button->setToolTip(hint);
    button->setAccessibleName(hint); // the image says nothing to a screen reader
    button->setAutoRaise(true);
    button->setFocusPolicy(Qt::NoFocus); // image buttons take no keyboard focus
    button->setGeometry(geometry);
    return button;
}

} // namespace

// The fixed captions in the faces the system gave, each narrowed where it would be clipped; after
// polishing, when the skin's frames and indicator sizes are known.
void MainWindow::fitCaptions(MainWindow& w) {
    w.ensurePolished();
    const auto fit = [](QWidget* control, const QStringList& texts, int room) {
        control->setFont(platform::narrowedToFit(control->font(), texts, room));
    };
    const auto panelRoom = [](const QLabel* l) {
        return l->contentsRect().width() - 2 * l->margin();
    };
    const auto boxRoom = [](const QCheckBox* box) {
        QStyleOptionButton option;
        option.initFrom(box);
        return box->style()->subElementRect(QStyle::SE_CheckBoxContents, &option, box).width();
    };
    const QDateTime t = QDateTime::currentDateTime();
    fit(w.countPanel, {QStringLiteral("N/A"), QStringLiteral("88888")}, panelRoom(w.countPanel));
    fit(w.lastUpdatePanel, {lastUpdateText(false, t, t), lastUpdateText(true, t, t.addSecs(999))},
        panelRoom(w.lastUpdatePanel));
    for (QCheckBox* box : {w.uploadSwitch, w.autostartSwitch})
        fit(box, {box->text()}, boxRoom(box));
    fit(w.portLabel, {w.portLabel->text()}, w.portCombo->x() - w.portLabel->x());
    fit(w.connectionLabel, {w.connectionLabel->text()},
        w.settingsPage->width() - w.connectionLabel->x());
    for (QLabel* label : {w.portLabel, w.connectionLabel})
        label->adjustSize();
    fit(w.periodLabel, {QStringLiteral("every 600 s")}, w.periodLabel->width());
    // A tool button's text has its frame's margins on both sides.
    for (QToolButton* button : {w.alarmsButton, w.dosimeterButton})
        fit(button, {button->text()}, button->width() - 6);
    if (auto* b = w.findChild<QToolButton*>(QStringLiteral("integrationsButton")))
        fit(b, {b->text()}, b->width() - 6);
}

namespace {

// Closing the window or Quit ends the message loop; outside a loop (tests) nothing is left
// behind that would make the next loop return at once.
void terminateApplication() {
    if (QThread::currentThread()->loopLevel() > 0)
        QCoreApplication::exit(0);
}

} // namespace

MainWindow::MainWindow() : MainWindow(Options{}) {}

MainWindow::MainWindow(Options options) : QWidget(nullptr), options_(std::move(options)) {
    if (options_.settingsPath.isEmpty())
        options_.settingsPath = settings::settingsFilePath();
    if (!options_.portNames)
        options_.portNames = [] { return platform::listPortNames(); };
    settings_ = std::make_unique<Settings>(options_.settingsPath);

    if (auto* app = qobject_cast<QApplication*>(QCoreApplication::instance()))
        platform::applySkin(*app);
    platform::setShellOpener(platform::systemShellOpen);

    setObjectName(QStringLiteral("mainWindow"));
    setWindowTitle(QString::fromLatin1(kApplicationTitle));
    setWindowIcon(platform::programIcon());
    setWindowFlags(Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                   Qt::WindowSystemMenuHint | Qt::WindowMinimizeButtonHint |
                   Qt::WindowCloseButtonHint);
    setFixedSize(kClientWidth, kClientHeight);
    setFont(windowFont(11)); // 8 points at 96 dpi
    // On Wayland the compositor alone places windows.
    if (platform::canPlaceWindows())
        platform::enableEdgeSnapping(this);

    tabs = new QTabWidget(this);
    tabs->setObjectName(QStringLiteral("tabs"));
    tabs->setGeometry(0, 0, kClientWidth, kPageControlHeight);
    tabs->setUsesScrollButtons(false);
    statusPage = new QWidget;
    statusPage->setObjectName(QStringLiteral("statusPage"));
    settingsPage = new QWidget;
    settingsPage->setObjectName(QStringLiteral("settingsPage"));
    logPage = new QWidget;
    logPage->setObjectName(QStringLiteral("logPage"));
    tabs->addTab(statusPage, QStringLiteral("Status"));
    tabs->addTab(settingsPage, QStringLiteral("Settings"));
    tabs->addTab(logPage, QStringLiteral("Log"));
    // The pages are made outside the window; give them its font explicitly.
    for (QWidget* page : {statusPage, settingsPage, logPage})
        page->setFont(font());

    buildStatusTab();
    buildSettingsTab();
    buildLogTab();

    creditLabel = new QLabel(this);
    creditLabel->setObjectName(QStringLiteral("creditLabel"));
    creditLabel->setTextFormat(Qt::PlainText);
    creditLabel->setText(QStringLiteral(HALVEX_CREDIT_TEXT " " HALVEX_MAKER_URL));
    creditLabel->setGeometry(0, kPageControlHeight, kClientWidth, kCreditHeight);
    creditLabel->setAlignment(Qt::AlignHCenter | Qt::AlignBottom);
    creditLabel->setCursor(Qt::PointingHandCursor);
    creditLabel->setAutoFillBackground(true);
    // Outside the skin: its own colours win over the application's style sheet.
    creditLabel->setStyleSheet(
        QStringLiteral("QLabel#creditLabel { color: #ffffff; background-color: #000000; "
                       "border: none; padding: 0; margin: 0; }"));
    {
        QFont credit;
        credit.setFamilies(platform::fontFaces().credit);
        credit.setStyleHint(QFont::Monospace);
        credit.setPixelSize(kCreditHeight);
        // The build's credit may be longer than the window is wide: narrow the face to fit.
        const int natural = QFontMetrics(credit).horizontalAdvance(creditLabel->text());
        if (natural > kClientWidth)
            credit.setStretch(std::max(50, kClientWidth * 100 / natural));
        creditLabel->setFont(credit);
    }
    creditLabel->installEventFilter(this);
    countPanel->installEventFilter(this); // a double click opens the history

    buildTrayAndServices();
    bindHandlers();
    fitCaptions(*this);

    setTabOrder(portCombo, userEdit);
    setTabOrder(userEdit, passwordEdit);

    setLogSink([this](const QString& line) { appendLogLine(line); });
    setBoxOwner(this);
    setBoxPresenter(&showMessageBox);

    runGuarded([this] { loadSettings(); });
    periodDialog = new PeriodDialog(*settings_, this);
}

MainWindow::~MainWindow() {
    // The widgets going below move the focus, which must not reach a window half gone.
    disconnect(qApp, &QApplication::focusChanged, this, nullptr);
    delete periodDialog; // before the window, as it was made after it
    periodDialog = nullptr;
    setLogSink({});
    setBoxOwner(nullptr);
    setBoxPresenter({});
    platform::setShellOpener({});
    // Quit leaves the settings open; dropping them here touches no file.
    settings_->release();
    radex->serialPort().close();
}

void MainWindow::buildStatusTab() {
    countPanel = makePanel(statusPage, QStringLiteral("countPanel"), QStringLiteral("N/A"),
                           QRect(0, 0, 153, 112));
    countPanel->setFont(windowFont(40));
    countUnitPanel = makePanel(countPanel, QStringLiteral("countUnitPanel"), QStringLiteral("CPM"),
                               QRect(0, 0, 153, 16));
    countUnitPanel->setFont(windowFont(11));
    lastUpdatePanel = makePanel(countPanel, QStringLiteral("lastUpdatePanel"),
                                QStringLiteral("Last update : N/A"), QRect(0, 96, 153, 16));
    lastUpdatePanel->setFont(windowFont(11));

    uploadSwitch = new QCheckBox(QStringLiteral("Enable upload"), statusPage);
    uploadSwitch->setObjectName(QStringLiteral("uploadSwitch"));
    uploadSwitch->setGeometry(174, 48, 96, 19);
    uploadSwitch->setFont(windowFont(11));
    uploadSwitch->setChecked(false);

    periodLabel = new QLabel(statusPage);
    periodLabel->setObjectName(QStringLiteral("periodLabel"));
    periodLabel->setGeometry(174, 70, 104, 16);
    periodLabel->setFont(windowFont(11));
    // The dosimeter's own settings, beside what it reads (the Settings tab's row is full).
    dosimeterButton = new QToolButton(statusPage);
    dosimeterButton->setObjectName(QStringLiteral("dosimeterButton"));
    dosimeterButton->setText(QStringLiteral("Dosimeter…"));
    dosimeterButton->setAccessibleName(QStringLiteral("Dosimeter"));
    dosimeterButton->setFont(windowFont(11));
    dosimeterButton->setGeometry(174, 92, 66, 16);
}

void MainWindow::buildSettingsTab() {
    portLabel = makeLabel(settingsPage, QStringLiteral("portLabel"),
                          QStringLiteral("Radex ONE COM port:"), QPoint(7, 15));

    portCombo = new QComboBox(settingsPage);
    portCombo->setObjectName(QStringLiteral("portCombo"));
    portCombo->setEditable(false); // pick only
    portCombo->setGeometry(123, 11, 121, 21);

    checkPortButton =
        makeImageButton(settingsPage, QStringLiteral("checkPortButton"), QStringLiteral("info"),
                        QStringLiteral("Check connection"), QRect(250, 11, 22, 21));

    settingsDivider = new QFrame(settingsPage);
    settingsDivider->setObjectName(QStringLiteral("settingsDivider"));
    settingsDivider->setFrameShape(QFrame::Panel);
    settingsDivider->setGeometry(0, 42, 283, 3);

    connectionLabel = makeLabel(settingsPage, QStringLiteral("connectionLabel"),
                                QStringLiteral("Halvex connection"), QPoint(81, 51));

    userEdit = new QLineEdit(QString(settings::kUserPlaceholder), settingsPage);
    userEdit->setObjectName(QStringLiteral("userEdit"));
    userEdit->setGeometry(6, 75, 102, 21);

    passwordEdit = new QLineEdit(QString(settings::kPasswordPlaceholder), settingsPage);
    passwordEdit->setObjectName(QStringLiteral("passwordEdit"));
    passwordEdit->setEchoMode(QLineEdit::Password);
    passwordEdit->setGeometry(115, 75, 102, 21);
    markDefaultText(userEdit, settings::kUserPlaceholder);
    markDefaultText(passwordEdit, settings::kPasswordPlaceholder);

    periodButton =
        makeImageButton(settingsPage, QStringLiteral("periodButton"), QStringLiteral("gear"),
                        QStringLiteral("Set submission period"), QRect(223, 75, 22, 22));
    checkCredentialsButton = makeImageButton(
        settingsPage, QStringLiteral("checkCredentialsButton"), QStringLiteral("info"),
        QStringLiteral("Check credentials"), QRect(250, 75, 22, 22));

    presentPortsCombo = new QComboBox(settingsPage);
    presentPortsCombo->setObjectName(QStringLiteral("presentPortsCombo"));
    presentPortsCombo->setEditable(false);
    presentPortsCombo->setFocusPolicy(Qt::NoFocus);
    presentPortsCombo->hide();

    // The one free band of the fixed tab, under the credentials: a setting of the program
    // itself, reachable also where no tray shows the menu (Wayland without a tray host).
    autostartSwitch = new QCheckBox(QStringLiteral("Start with the session"), settingsPage);
    autostartSwitch->setObjectName(QStringLiteral("autostartSwitch"));
    autostartSwitch->setGeometry(6, 98, 211, 14);

    alarmsButton = new QToolButton(settingsPage);
    alarmsButton->setObjectName(QStringLiteral("alarmsButton"));
    alarmsButton->setText(QStringLiteral("Alarms…"));
    alarmsButton->setAccessibleName(QStringLiteral("Alarms"));
    alarmsButton->setFont(windowFont(11));
    alarmsButton->setGeometry(218, 96, 56, 16);
    showAutostartState();
}

void MainWindow::buildLogTab() {
    logView = new LogView(logPage);
    logView->setObjectName(QStringLiteral("logView"));
    logView->setGeometry(0, 0, 286, 112);
    logView->setReadOnly(false);
    logView->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    logView->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    QFont terminal;
    terminal.setFamilies(platform::fontFaces().terminal);
    terminal.setStyleHint(QFont::TypeWriter);
    terminal.setPixelSize(9);
    logView->setFont(terminal);
    logKeeper = new LogKeeper(logView, logPage, options_.logFolder);
    logKeeper->setObjectName(QStringLiteral("logKeeper"));
    tabs->setTabToolTip(tabs->indexOf(logPage),
                        QStringLiteral("Double click: the log in a window"));
    connect(tabs, &QTabWidget::tabBarDoubleClicked, this, [this](int index) {
        if (tabs->widget(index) == logPage)
            runGuarded([this] { logKeeper->openWindow(); });
    });
}

void MainWindow::buildTrayAndServices() {
    trayMenu = new QMenu(this);
    trayMenu->setObjectName(QStringLiteral("trayMenu"));
    // The hint once more, for the trays that show no tooltips; the program's name until the
    // first reading, so the entry says whose menu this is instead of standing empty.
    hintAction = trayMenu->addAction(QString::fromLatin1(kApplicationTitle));
    hintAction->setObjectName(QStringLiteral("hintAction"));
    hintSeparator = trayMenu->addSeparator();
    hintSeparator->setObjectName(QStringLiteral("hintSeparator"));
    historyAction = trayMenu->addAction(QStringLiteral("History…"));
    historyAction->setObjectName(QStringLiteral("historyAction"));
    alarmsAction = trayMenu->addAction(QStringLiteral("Alarms…"));
    alarmsAction->setObjectName(QStringLiteral("alarmsAction"));
    aboutAction =
        trayMenu->addAction(platform::skinIcon(QStringLiteral("about")), QStringLiteral("About"));
    aboutAction->setObjectName(QStringLiteral("aboutAction"));
    menuSeparator = trayMenu->addSeparator();
    menuSeparator->setObjectName(QStringLiteral("menuSeparator"));
    quitAction =
        trayMenu->addAction(platform::skinIcon(QStringLiteral("quit")), QStringLiteral("Quit"));
    quitAction->setObjectName(QStringLiteral("quitAction"));

    trayIcon_ = new platform::TrayIcon(this);
    trayIcon_->setObjectName(QStringLiteral("trayIcon"));
    trayIndicator = new TrayIndicator(*trayIcon_, this); // sets the icon
    trayIndicator->setObjectName(QStringLiteral("trayIndicator"));
    trayIcon_->setPopupMenu(trayMenu);
    trayIcon_->setHintEntry(hintAction, QString::fromLatin1(kApplicationTitle));
    trayIcon_->setWindow(this);
    trayIcon_->setHint(QString());
    trayIcon_->show();

    radex = new Radex(this);
    radex->setObjectName(QStringLiteral("radex"));
    uploader_ = new Uploader(*settings_, *radex, this);
    submissionFetch = &uploader_->submissionFetch();
    submissionTimer = &uploader_->submissionTimer();
    versionFetch = new platform::HttpFetch(this);
    versionFetch->setObjectName(QStringLiteral("versionFetch"));
    prepareFetch(*versionFetch);
    versionFetch->setUrl(versionCheckUrl());

    fieldWrites = new settings::FieldWrites(this);
    fieldWrites->setObjectName(QStringLiteral("fieldWrites"));

    statusTimer = new platform::Timer(this);
    statusTimer->setObjectName(QStringLiteral("statusTimer"));
    statusTimer->setInterval(100);
    statusTimer->setEnabled(true);
    versionCheckTimer = new platform::Timer(this);
    versionCheckTimer->setObjectName(QStringLiteral("versionCheckTimer"));
    versionCheckTimer->setInterval(1000);
    versionCheckTimer->setEnabled(true);

    for (const std::string& name : options_.portNames())
        presentPortsCombo->addItem(QString::fromStdString(name));
    presentPortsCombo->setCurrentIndex(-1);
    // Asked again whenever the list is opened: a dosimeter plugged in later can be picked.
    portCombo->installEventFilter(this);

    connectUploader();

    alarms_ = new health::Alarms(*uploader_, *radex, this);
    alarms_->setObjectName(QStringLiteral("alarms"));
    connect(&alarms_->monitor(), &health::HealthMonitor::changed, this,
            &MainWindow::onAlarmChanged);
    alarmsDialog = new AlarmsDialog(*settings_, this);
    connect(alarmsDialog, &AlarmsDialog::saved, alarms_, &health::Alarms::configure);
    buildIntegrations();
    dosimeterDialog = new DosimeterDialog(
        *radex, [this](std::function<void()> request) { runBetweenCycles(std::move(request)); },
        this);
    connect(radex, &Radex::identified, this, &MainWindow::showIdentity);
}

// The fields, not the file: what the person typed is what is tested and submitted. Every
// change of a field's text comes here, the silent ones too.
void MainWindow::passCredentials() {
    uploader_->setCredentials(Uploader::Credentials{userEdit->text(), passwordEdit->text()});
}

QString MainWindow::selectedPortName() const {
    return presentPortsCombo->currentIndex() < 0 ? QString() : presentPortsCombo->currentText();
}

// What the uploader and the dosimeter tell is shown here; what they are to use comes from the
// fields. Plain connections: each runs inside the guarded handler whose step it tells.
void MainWindow::connectUploader() {
    connect(radex, &Radex::countDecoded, this, [this](const QString& count) {
        trayIcon_->setHint(trayHintText(selectedPortName(), count, QDateTime::currentDateTime()));
    });
    passCredentials();
    connect(userEdit, &QLineEdit::textChanged, this, &MainWindow::passCredentials);
    connect(passwordEdit, &QLineEdit::textChanged, this, &MainWindow::passCredentials);
    connect(portCombo, &QComboBox::currentTextChanged, uploader_, &Uploader::setChosenPort);
    uploader_->setChosenPort(portCombo->currentText());
    // A failed test turns uploading off: so does the switch, which runs its handlers, nested.
    connect(uploader_, &Uploader::switched, uploadSwitch, &QCheckBox::setChecked);
    connect(uploader_, &Uploader::readingBegins, this, [this] { busy_.emplace(); });
    connect(uploader_, &Uploader::readingEnds, this, [this] {
        busy_.reset();
        // Requests asked during the cycle (from a nested event loop) run once it let go.
        const std::vector<std::function<void()>> asked = std::exchange(afterReading_, {});
        for (const std::function<void()>& request : asked)
            runGuarded(request);
    });
    connect(uploader_, &Uploader::stepEnded, this,
            [this](Count count) { countPanel->setText(QString::number(count)); });
    connect(uploader_, &Uploader::outcome, trayIndicator, &TrayIndicator::onUploadOutcome);
    recordHistoryOf(*uploader_);
}

namespace {
// A function template of its own, so the branch not taken is never compiled: inside the
// lambdas below, clang checks `handler()` even where the signal's values are needed.
template <typename Handler, typename... Args>
void callHandler(const Handler& handler, const Args&... args) {
    if constexpr (std::is_invocable_v<const Handler&, const Args&...>)
        handler(args...);
    else
        handler(); // the signal's values are not needed
}
} // namespace

// The one place handlers are bound; each runs through the guard.
template <typename Sender, typename Signal, typename Handler>
void MainWindow::bind(Sender* sender, Signal signal, Handler handler) {
    connect(sender, signal, this,
            [handler](const auto&... args) { runGuarded([&] { callHandler(handler, args...); }); });
}

void MainWindow::bindHandlers() {
    // activated: only a pick by the user, never a selection made from code.
    bind(portCombo, &QComboBox::activated, [this] { onPortChosen(); });
    // textChanged: every change of the text, from code too, but not a set to the same text.
    bind(userEdit, &QLineEdit::textChanged, [this] { onUserEdited(); });
    bind(passwordEdit, &QLineEdit::textChanged, [this] { onPasswordEdited(); });
    bind(historyAction, &QAction::triggered, [this] { onHistoryTriggered(); });
    bind(alarmsAction, &QAction::triggered, [this] { onAlarmsTriggered(); });
    bind(alarmsButton, &QToolButton::clicked, [this] { onAlarmsTriggered(); });
    bind(dosimeterButton, &QToolButton::clicked, [this] { onDosimeterTriggered(); });
    bind(fieldWrites, &settings::FieldWrites::refusalDue, [this] { onRefusalDue(); });
    bind(qApp, &QApplication::focusChanged,
         [this](QWidget*, QWidget* now) { onFocusChanged(now); });
    bind(aboutAction, &QAction::triggered, [this] { onAboutTriggered(); });
    bind(quitAction, &QAction::triggered, [this] { onQuitTriggered(); });
    bind(checkCredentialsButton, &QToolButton::clicked,
         [this] { onCheckCredentialsClicked(*radex, *uploader_); });
    bind(versionCheckTimer, &platform::Timer::timeout,
         [this] { onVersionCheckTimeout(*versionCheckTimer, *versionFetch); });
    bind(versionFetch, &platform::HttpFetch::done,
         [this](const QByteArray& body) { onVersionAnswer(body, programVersion_); });
    bind(versionFetch, &platform::HttpFetch::failed, [] { onVersionCheckFailed(); });
    bind(&platform::keyringWatch(), &platform::KeyringWatch::answered,
         [this] { onKeyringAnswered(); });
    // clicked: only the person's click, never the state set from what is on disk.
    bind(autostartSwitch, &QCheckBox::clicked, [this] { onAutostartSwitchClicked(); });
    // Another tool may have changed the entry meanwhile: the tab shows it as it is now.
    bind(tabs, &QTabWidget::currentChanged, [this](int index) {
        if (tabs->widget(index) == settingsPage)
            showAutostartState();
    });

    // Bound before the switch's own handler, which reads at once: the indicator must know
    // uploading is on by then. A failed test's nested toggle turns it off again.
    bind(uploadSwitch, &QCheckBox::toggled,
         [this] { trayIndicator->setUploading(uploadSwitch->isChecked()); });

    // toggled: every change of the state, from code too, so a failed test that turns the
    // switch off runs it again, nested.
    bind(uploadSwitch, &QCheckBox::toggled, [this] {
        uploader_->setOn(uploadSwitch->isChecked());
        rememberUploading();
    });
    bind(statusTimer, &platform::Timer::timeout,
         [this] { onStatusTimeout(*lastUpdatePanel, *uploader_); });
    bind(checkPortButton, &QToolButton::clicked, [this] { onCheckPortClicked(*radex); });
    bind(periodButton, &QToolButton::clicked, [this] {
        if (!periodDialog)
            return;
        onPeriodButtonClicked(*periodDialog, *this);
        uploader_->applyPeriod();
        showPeriod();
    });
}

void MainWindow::buildIntegrations() {
#if HALVEX_INTEGRATIONS
    // The start switch gives up the room it does not need to its caption.
    autostartSwitch->setGeometry(6, 98, 132, 14);
    integrationsButton = new QToolButton(settingsPage);
    integrationsButton->setObjectName(QStringLiteral("integrationsButton"));
    integrationsButton->setText(QStringLiteral("Integrations…"));
    integrationsButton->setAccessibleName(QStringLiteral("Integrations"));
    integrationsButton->setFont(windowFont(11));
    integrationsButton->setGeometry(140, 96, 76, 16);
    integrationsAction = new QAction(QStringLiteral("Integrations…"), trayMenu);
    integrationsAction->setObjectName(QStringLiteral("integrationsAction"));
    trayMenu->insertAction(aboutAction, integrationsAction);
    setTabOrder(autostartSwitch, integrationsButton); // as they stand, left to right
    setTabOrder(integrationsButton, alarmsButton);
    integrationsDialog = new IntegrationsDialog(*settings_, this);
    connect(integrationsDialog, &IntegrationsDialog::changed, this,
            &MainWindow::integrationsChanged);
    bind(integrationsButton, &QToolButton::clicked, [this] { onIntegrationsTriggered(); });
    bind(integrationsAction, &QAction::triggered, [this] { onIntegrationsTriggered(); });
#endif
}

void MainWindow::onIntegrationsTriggered() {
    if (!settings_->isOpen())
        return;
    integrationsDialog->load();
    integrationsDialog->show();
    integrationsDialog->raise();
    integrationsDialog->activateWindow();
}

void MainWindow::loadSettings() {
    programVersion_ = QString::fromLatin1(kVersionText);
    settings_->open();
    tabs->setCurrentIndex(0);

    portCombo->clear();
    for (int i = 0; i < presentPortsCombo->count(); ++i)
        portCombo->addItem(presentPortsCombo->itemText(i));

    if (alarms_)
        alarms_->configure(settings_->alarms());
    showPeriod();

    const QString port = settings_->port();
    const int index = portCombo->findText(port, Qt::MatchExactly | Qt::MatchCaseSensitive);
    portCombo->setCurrentIndex(index); // -1: nothing selected, no text
    presentPortsCombo->setCurrentIndex(index);
    radex->setPortName(portCombo->currentText());

    userEdit->setText(settings_->user());
    const settings::StoredPassword stored = settings_->storedPassword();
    passwordAwaitsKeyring_ = stored.awaitsKeyring;
    if (stored.unreadable) {
        // A stored password that cannot be turned back now (a locked keyring, another
        // account's value) shows as empty, but is not overwritten until the user types one.
        {
            const QSignalBlocker quiet(passwordEdit);
            passwordEdit->setText(stored.text);
        }
        passCredentials();
    } else {
        const bool unchanged = passwordEdit->text() == stored.text;
        passwordEdit->setText(stored.text);
        // Setting the same text is no change, but a clear value is protected whatever it is.
        if (stored.inClear && unchanged)
            onPasswordEdited();
    }
    refreshDefaultText(passwordEdit);
}

// The keyring's key came after the window was shown: the field gets the stored password,
// unless the person has typed one meanwhile.
void MainWindow::onKeyringAnswered() {
    if (!passwordAwaitsKeyring_ || !settings_->isOpen())
        return;
    passwordAwaitsKeyring_ = false;
    const settings::StoredPassword stored = settings_->storedPassword();
    if (stored.unreadable || stored.inClear)
        return;
    {
        const QSignalBlocker quiet(passwordEdit);
        passwordEdit->setText(stored.text);
        refreshDefaultText(passwordEdit);
    }
    passCredentials();
}

void MainWindow::restoreUploading() {
    if (settings_->isOpen() && settings_->upload())
        uploadSwitch->setChecked(true); // the switch's own run: its tests, its box, a reading
}

// Written only when it changes, so a read-only portable folder gets no write per toggle.
void MainWindow::rememberUploading() {
    if (settings_->isOpen() && settings_->upload() != uploadSwitch->isChecked())
        settings_->setUpload(uploadSwitch->isChecked());
}

void MainWindow::onClose() {
    if (!settings_->isOpen())
        return;
    fieldWrites->flush(); // a field's text the file does not hold yet: a last try
    settings_->close();
}

void MainWindow::onPortChosen() {
    presentPortsCombo->setCurrentIndex(portCombo->currentIndex());
    const QString port = portCombo->currentText();
    if (!settings_->isOpen())
        return;
    settings_->setPort(port);
    radex->setPortName(port);
    showIdentity(); // another port's dosimeter is not known yet
}

// A pasted line break leaves the field; the handler then runs again with the one-line text.
static bool dropLineBreaks(QLineEdit* edit) {
    const QString text = edit->text();
    const QString line = settings::withoutLineBreaks(text);
    if (line == text)
        return false;
    const int cursor = int(settings::withoutLineBreaks(text.left(edit->cursorPosition())).size());
    edit->setText(line);
    edit->setCursorPosition(cursor);
    return true;
}

void MainWindow::onUserEdited() {
    if (dropLineBreaks(userEdit))
        return;
    fieldWrites->write(QStringLiteral("user"), [this] {
        if (settings_->isOpen())
            settings_->setUser(userEdit->text());
    });
}

void MainWindow::onPasswordEdited() {
    passwordAwaitsKeyring_ = false;
    if (dropLineBreaks(passwordEdit))
        return;
    fieldWrites->write(QStringLiteral("pwd"), [this] {
        if (settings_->isOpen())
            settings_->setPassword(passwordEdit->text());
    });
}

bool MainWindow::isTypingInAField() const {
    return userEdit->hasFocus() || passwordEdit->hasFocus();
}

// A box while the keyboard is in a field would take the next keystroke, however long the
// pause before it: the refusal's box waits until the person has left the fields.
void MainWindow::onRefusalDue() {
    if (!isTypingInAField())
        fieldWrites->showRefusal();
}

void MainWindow::onFocusChanged(QWidget* now) {
    if (now && now->window() == this && !isTypingInAField() && fieldWrites->refusalWaiting())
        fieldWrites->showRefusal();
}

void MainWindow::onCreditClicked() {
    platform::shellOpen(QStringLiteral(HALVEX_MAKER_URL));
}

// One history window, found again when it is asked for a second time.
void MainWindow::onHistoryTriggered() {
    auto* window = findChild<HistoryWindow*>(QStringLiteral("historyWindow"));
    if (!window) {
        window = new HistoryWindow(historyFolder(), this);
        window->setSettings(settings_.get());
        window->setAttribute(Qt::WA_DeleteOnClose); // its readings are not kept once closed
    }
    window->show();
    window->raise();
    window->activateWindow();
}

void MainWindow::onAboutTriggered() {
    const std::optional<DeviceIdentity>& identity = radex->identity();
    informationBox(programVersion_ + QLatin1Char('\n') + QStringLiteral(HALVEX_ABOUT_CREDIT) +
                   QStringLiteral("\n\n") + QStringLiteral(HALVEX_MAKER_URL) +
                   (identity ? QStringLiteral("\n\n") + identityText(*identity) : QString()));
}

void MainWindow::showIdentity() {
    const std::optional<DeviceIdentity>& identity = radex->identity();
    trayIcon_->setHintEntryLead(identity ? identityText(*identity) : QString());
}

void MainWindow::runBetweenCycles(std::function<void()> request) {
    // A cycle's pauses block this thread, so a click lands between cycles; only a nested event
    // loop (a box shown during one) could bring it inside, and then it waits for the cycle.
    if (busy_)
        afterReading_.push_back(std::move(request));
    else
        request();
}

void MainWindow::onQuitTriggered() {
    if (settings_->isOpen())
        fieldWrites->flush(); // the settings file stays open, but the person must know
    terminateApplication();
}

namespace {
std::string programPath() {
    return QCoreApplication::applicationFilePath().toStdString();
}
} // namespace

void MainWindow::showAutostartState() {
    autostartSwitch->setChecked(platform::isAutostartEnabled(programPath()));
}

void MainWindow::onAutostartSwitchClicked() {
    const bool wanted = autostartSwitch->isChecked();
    const std::string failure = platform::setAutostartEnabled(wanted, programPath());
    showAutostartState(); // what is on disk, also when the change failed
    if (!failure.empty()) {
        errorBox(QString::fromStdString(failure));
        return;
    }
    addLog(wanted ? QStringLiteral("[INFO] Starts with the session: ") +
                        QString::fromStdString(platform::autostartLocation())
                  : QStringLiteral("[INFO] No longer starts with the session"));
}

void MainWindow::appendLogLine(const QString& line) {
    // The view always moves to the new line, also when the user had scrolled away.
    logKeeper->take(line);
}

void MainWindow::closeEvent(QCloseEvent* event) {
    runGuarded([this] { onClose(); });
    event->accept();
    terminateApplication();
}

void MainWindow::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    if (centred_)
        return;
    centred_ = true;
    if (!platform::canPlaceWindows())
        return; // the compositor puts the window where it sees fit
    if (QScreen* s = screen()) {
        const QRect area = s->availableGeometry();
        move(area.center() - QPoint(width() / 2, height() / 2));
    }
}

bool MainWindow::eventFilter(QObject* watched, QEvent* event) {
    if (watched == portCombo && (event->type() == QEvent::MouseButtonPress ||
                                 (event->type() == QEvent::KeyPress &&
                                  (static_cast<QKeyEvent*>(event)->key() == Qt::Key_Down ||
                                   static_cast<QKeyEvent*>(event)->key() == Qt::Key_F4 ||
                                   static_cast<QKeyEvent*>(event)->key() == Qt::Key_Space))))
        runGuarded([this] { refreshPortList(); });
    if (watched == countPanel && event->type() == QEvent::MouseButtonDblClick) {
        runGuarded([this] { onHistoryTriggered(); });
        return true;
    }
    if (watched == creditLabel && event->type() == QEvent::MouseButtonRelease) {
        auto* mouse = static_cast<QMouseEvent*>(event);
        if (mouse->button() == Qt::LeftButton &&
            creditLabel->rect().contains(mouse->position().toPoint()))
            runGuarded([this] { onCreditClicked(); });
        return true;
    }
    return QWidget::eventFilter(watched, event);
}

void MainWindow::onDosimeterTriggered() {
    dosimeterDialog->show();
    dosimeterDialog->raise();
    dosimeterDialog->activateWindow();
    dosimeterDialog->load();
}

void MainWindow::onAlarmsTriggered() {
    alarmsDialog->load();
    alarmsDialog->show();
    alarmsDialog->raise();
    alarmsDialog->activateWindow();
}

void MainWindow::onAlarmChanged(health::Check check, bool raised, const QString& cause) {
    // A silent dosimeter and a network that takes nothing are the tray's failure runs already:
    // told when they begin and when they end, with their marks (missing, failed). Frozen values
    // and a high dose rate have no other sign than these.
    if (check != health::Check::Frozen && check != health::Check::Threshold)
        return;
    const QString title = QString::fromLatin1(kApplicationTitle);
    const QString text = raised ? health::raisedLine(check, cause) : health::clearedLine(check);
    if (!platform::notifyDesktop(title, text,
                                 raised ? platform::NotificationUrgency::Critical
                                        : platform::NotificationUrgency::Normal))
        trayIcon_->showMessage(title, text,
                               raised ? QSystemTrayIcon::Warning : QSystemTrayIcon::Information);
    const health::HealthMonitor& m = alarms_->monitor();
    trayIndicator->setAlarm(m.isRaised(health::Check::Frozen) ||
                            m.isRaised(health::Check::Threshold));
}

void MainWindow::refreshPortList() {
    std::vector<std::string> now = options_.portNames();
    QStringList names;
    for (const std::string& n : now)
        names << QString::fromStdString(n);
    QStringList shown;
    for (int i = 0; i < presentPortsCombo->count(); ++i)
        shown << presentPortsCombo->itemText(i);
    if (names == shown)
        return;
    const QString chosen = portCombo->currentText();
    // A rebuilt list is no choice of the person's: nothing is written, nothing is told.
    const QSignalBlocker quietPorts(portCombo);
    const QSignalBlocker quietPresent(presentPortsCombo);
    presentPortsCombo->clear();
    portCombo->clear();
    presentPortsCombo->addItems(names);
    portCombo->addItems(names);
    const int index = portCombo->findText(chosen, Qt::MatchExactly | Qt::MatchCaseSensitive);
    portCombo->setCurrentIndex(index);
    presentPortsCombo->setCurrentIndex(index);
    if (index < 0 && !chosen.isEmpty())
        uploader_->setChosenPort(QString());
}

void MainWindow::showPeriod() {
    if (!settings_->isOpen())
        return;
    const std::int32_t seconds = settings_->intervalAtSwitch();
    periodLabel->setText(seconds > 0 ? QStringLiteral("every %1 s").arg(seconds)
                                     : QStringLiteral("no period"));
}
