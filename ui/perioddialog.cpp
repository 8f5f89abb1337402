#include "ui/perioddialog.h"
#include "common/globals.h"
#include "common/guard.h"
#include "settings/settingskeys.h"
#include <QCloseEvent>
#include <QCoreApplication>
#include <QKeyEvent>
#include <QLabel>
#include <QScrollBar>
#include <algorithm>

namespace {
constexpr int kMinimum = 30;
constexpr int kMaximum = 600;

// "MS Sans Serif" does not exist here; fontconfig substitutes the nearest sans face.
QFont dialogFont(int pixelSize) {
    QFont font;
    font.setFamilies({QStringLiteral("MS Sans Serif"), QStringLiteral("DejaVu Sans")});
    font.setStyleHint(QFont::SansSerif);
    font.setPixelSize(pixelSize);
    return font;
}
} // namespace

TForm2::TForm2(QWidget* parent) : QDialog(parent) {
    setObjectName(QStringLiteral("Form2"));
    setWindowTitle(QStringLiteral("Set submission period"));
    // Fixed dialog border: title bar and close button, no minimise or maximise.
    setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                   Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint);
    setWindowModality(Qt::WindowModal);
    setFixedSize(234, 118);
    setFont(dialogFont(11)); // 8 points at 96 dpi

    sPanel1 = new QLabel(QStringLiteral("30 sec."), this);
    sPanel1->setObjectName(QStringLiteral("sPanel1"));
    sPanel1->setProperty("panel", true);
    sPanel1->setTextFormat(Qt::PlainText);
    sPanel1->setAlignment(Qt::AlignCenter);
    sPanel1->setFont(dialogFont(19));
    sPanel1->setGeometry(64, 17, 105, 41);

    sScrollBar1 = new QScrollBar(Qt::Horizontal, this);
    sScrollBar1->setObjectName(QStringLiteral("sScrollBar1"));
    sScrollBar1->setGeometry(29, 74, 177, 17);
    sScrollBar1->setRange(kMinimum, kMaximum);
    sScrollBar1->setValue(kMinimum);
    // A page of 1: a click in the track moves by 1, like the arrows.
    sScrollBar1->setSingleStep(1);
    sScrollBar1->setPageStep(1);
    sScrollBar1->setFocusPolicy(Qt::StrongFocus); // the only control in the tab order
    setFocusProxy(sScrollBar1);
    // valueChanged fires only on a real change; setValue clamps to the range.
    connect(sScrollBar1, &QScrollBar::valueChanged, this, [this] { sScrollBar1Change(); });
    sScrollBar1->installEventFilter(this);

    // Quitting the program closes every window; that close must not store the period.
    if (QCoreApplication::instance())
        QCoreApplication::instance()->installEventFilter(this);
}

void TForm2::sScrollBar1Change() {
    sPanel1->setText(QString::number(sScrollBar1->value()) + QStringLiteral(" sec."));
}

bool TForm2::FormClose() {
    if (!IniFile)
        return true; // released with the main window: nothing touches the file any more
    bool stored = false;
    Guarded([&] {
        settings::WriteInterval(*IniFile, sScrollBar1->value());
        stored = true;
    });
    return stored;
}

QPoint TForm2::CentredOn(const QRect& mainFrame, const QSize& dialogFrame) {
    // Integer halves truncate toward zero, as the dialog has always been placed.
    return QPoint(std::max(0, mainFrame.left() + (mainFrame.width() - dialogFrame.width()) / 2),
                  std::max(0, mainFrame.top() + (mainFrame.height() - dialogFrame.height()) / 2));
}

void TForm2::PlaceForOpening(const QWidget& mainWindow) {
    if (placed_)
        return;
    // Not shown yet, the dialog's frame is unknown; it gets the same decoration as the
    // main window's, so its outer size is its own plus the main window's frame.
    const QRect mainFrame = mainWindow.frameGeometry();
    const QSize frame = mainFrame.size() - mainWindow.size();
    move(CentredOn(mainFrame, size() + frame));
    placed_ = true;
}

void TForm2::closeEvent(QCloseEvent* event) {
    if (isVisible() && !quitting_ && !FormClose()) {
        event->ignore(); // the write was refused: stay open, a later close tries again
        return;
    }
    QDialog::closeEvent(event); // hides it and ends the modal call
}

void TForm2::keyPressEvent(QKeyEvent* event) {
    // No cancel button: Escape would hide the dialog without storing the period.
    if (event->matches(QKeySequence::Cancel)) {
        event->accept();
        return;
    }
    QDialog::keyPressEvent(event);
}

void TForm2::showEvent(QShowEvent* event) {
    quitting_ = false; // a quit that some window refused is over
    QDialog::showEvent(event);
}

bool TForm2::eventFilter(QObject* watched, QEvent* event) {
    // Qt's scroll bar turns the left and right arrow keys round (its controls are inverted
    // for the wheel); the slider's left arrow must lower the value.
    if (watched == sScrollBar1 && event->type() == QEvent::KeyPress) {
        const int key = static_cast<QKeyEvent*>(event)->key();
        if (key == Qt::Key_Left || key == Qt::Key_Right) {
            sScrollBar1->triggerAction(key == Qt::Key_Left ? QAbstractSlider::SliderSingleStepSub
                                                           : QAbstractSlider::SliderSingleStepAdd);
            return true;
        }
    }
    if (event->type() == QEvent::Quit && watched == QCoreApplication::instance())
        quitting_ = true;
    return QDialog::eventFilter(watched, event);
}

void sSpeedButton3Click(TForm2& Form2, const QWidget& mainWindow) {
    Form2.sScrollBar1->setValue(settings::ReadIntervalAtDialog(*IniFile));
    Form2.PlaceForOpening(mainWindow);
    Form2.exec();
}
