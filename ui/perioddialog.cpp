#include "ui/perioddialog.h"
#include "common/handlerguard.h"
#include "platform/desktop/display.h"
#include "platform/desktop/fontfaces.h"
#include "settings/settings.h"
#include <QCloseEvent>
#include <QCoreApplication>
#include <QKeyEvent>
#include <QLabel>
#include <QScrollBar>
#include <algorithm>

namespace {
constexpr int kMinimum = 30;
constexpr int kMaximum = 600;

QFont dialogFont(int pixelSize) {
    QFont font;
    font.setFamilies(platform::fontFaces().dialog);
    font.setStyleHint(QFont::SansSerif);
    font.setPixelSize(pixelSize);
    return font;
}
} // namespace

PeriodDialog::PeriodDialog(Settings& settings, QWidget* parent)
    : QDialog(parent), settings_(settings) {
    setObjectName(QStringLiteral("periodDialog"));
    setWindowTitle(QStringLiteral("Set submission period"));
    // Fixed dialog border: title bar and close button, no minimise or maximise.
    setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                   Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint);
    setWindowModality(Qt::WindowModal);
    setFixedSize(234, 118);
    setFont(dialogFont(11)); // 8 points at 96 dpi

    periodPanel = new QLabel(QStringLiteral("30 sec."), this);
    periodPanel->setObjectName(QStringLiteral("periodPanel"));
    periodPanel->setProperty("panel", true);
    periodPanel->setTextFormat(Qt::PlainText);
    periodPanel->setAlignment(Qt::AlignCenter);
    periodPanel->setFont(dialogFont(19));
    periodPanel->setGeometry(64, 17, 105, 41);
    ensurePolished();
    periodPanel->setFont(platform::narrowedToFit(
        periodPanel->font(), {QString::number(kMaximum) + QStringLiteral(" sec.")},
        periodPanel->contentsRect().width() - 2 * periodPanel->margin()));

    periodSlider = new QScrollBar(Qt::Horizontal, this);
    periodSlider->setObjectName(QStringLiteral("periodSlider"));
    periodSlider->setGeometry(29, 74, 177, 17);
    periodSlider->setRange(kMinimum, kMaximum);
    periodSlider->setValue(kMinimum);
    // A page of 1: a click in the track moves by 1, like the arrows.
    periodSlider->setSingleStep(1);
    periodSlider->setPageStep(1);
    periodSlider->setFocusPolicy(Qt::StrongFocus); // the only control in the tab order
    setFocusProxy(periodSlider);
    // valueChanged fires only on a real change; setValue clamps to the range.
    connect(periodSlider, &QScrollBar::valueChanged, this, [this] { onPeriodSliderChanged(); });
    periodSlider->installEventFilter(this);

    // Quitting the program closes every window; that close must not store the period.
    if (QCoreApplication::instance())
        QCoreApplication::instance()->installEventFilter(this);
}

void PeriodDialog::onPeriodSliderChanged() {
    periodPanel->setText(QString::number(periodSlider->value()) + QStringLiteral(" sec."));
}

bool PeriodDialog::storePeriod() {
    if (!settings_.isOpen())
        return true; // released with the main window: nothing touches the file any more
    bool stored = false;
    runGuarded([&] {
        settings_.setInterval(periodSlider->value());
        stored = true;
    });
    return stored;
}

QPoint PeriodDialog::centredOn(const QRect& mainFrame, const QSize& dialogFrame) {
    // Integer halves truncate toward zero, as the dialog has always been placed.
    return QPoint(std::max(0, mainFrame.left() + (mainFrame.width() - dialogFrame.width()) / 2),
                  std::max(0, mainFrame.top() + (mainFrame.height() - dialogFrame.height()) / 2));
}

void PeriodDialog::placeForOpening(const QWidget& mainWindow) {
    if (placed_ || !platform::canPlaceWindows())
        return; // placed once; on Wayland where the compositor puts it
    // Not shown yet, the dialog's frame is unknown; it gets the same decoration as the
    // main window's, so its outer size is its own plus the main window's frame.
    const QRect mainFrame = mainWindow.frameGeometry();
    const QSize frame = mainFrame.size() - mainWindow.size();
    move(centredOn(mainFrame, size() + frame));
    placed_ = true;
}

void PeriodDialog::closeEvent(QCloseEvent* event) {
    if (isVisible() && !quitting_ && !storePeriod()) {
        event->ignore(); // the write was refused: stay open, a later close tries again
        return;
    }
    QDialog::closeEvent(event); // hides it and ends the modal call
}

void PeriodDialog::keyPressEvent(QKeyEvent* event) {
    // Enter and Escape close it as its close button does, storing the period: the dialog has
    // no cancel, and QDialog's own Escape would hide it without storing.
    const int key = event->key();
    if (event->matches(QKeySequence::Cancel) || key == Qt::Key_Return || key == Qt::Key_Enter) {
        event->accept();
        close();
        return;
    }
    QDialog::keyPressEvent(event);
}

void PeriodDialog::showEvent(QShowEvent* event) {
    quitting_ = false; // a quit that some window refused is over
    QDialog::showEvent(event);
}

bool PeriodDialog::eventFilter(QObject* watched, QEvent* event) {
    // Qt's scroll bar turns the left and right arrow keys round (its controls are inverted
    // for the wheel); the slider's left arrow must lower the value.
    if (watched == periodSlider && event->type() == QEvent::KeyPress) {
        const int key = static_cast<QKeyEvent*>(event)->key();
        if (key == Qt::Key_Left || key == Qt::Key_Right) {
            periodSlider->triggerAction(key == Qt::Key_Left ? QAbstractSlider::SliderSingleStepSub
                                                            : QAbstractSlider::SliderSingleStepAdd);
            return true;
        }
    }
    if (event->type() == QEvent::Quit && watched == QCoreApplication::instance())
        quitting_ = true;
    return QDialog::eventFilter(watched, event);
}

void PeriodDialog::showStoredPeriod() {
    periodSlider->setValue(settings_.intervalAtDialog());
}

void onPeriodButtonClicked(PeriodDialog& dialog, const QWidget& mainWindow) {
    dialog.showStoredPeriod();
    dialog.placeForOpening(mainWindow);
    dialog.exec();
}
