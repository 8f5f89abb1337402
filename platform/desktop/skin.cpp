#include "platform/desktop/skin.h"
#include <QApplication>
#include <QEvent>
#include <QImage>
#include <QPalette>
#include <QPixmap>
#include <QResource>
#include <QScreen>
#include <QStyleFactory>
#include <QToolTip>
#include <QVariant>
#include <QWidget>

namespace platform {
namespace {

// The pictures, drawn from their SVG sources at build time at the sizes given, as raw
// premultiplied pixels. Made once per application: the window, the tray and the buttons then
// share one set of pixmaps, which go with the application object.
QIcon builtIcon(const QString& name, std::initializer_list<int> sizes) {
    QCoreApplication* app = QCoreApplication::instance();
    const QByteArray key = "halvexIcon:" + name.toLatin1();
    if (app) {
        if (const QVariant known = app->property(key.constData()); known.isValid())
            return known.value<QIcon>();
    }
    QIcon icon;
    for (int size : sizes) {
        const QByteArray pixels =
            QResource(QStringLiteral(":/icons/%1-%2.argb").arg(name).arg(size)).uncompressedData();
        if (pixels.size() != qsizetype(size) * size * 4)
            continue;
        const QImage image(reinterpret_cast<const uchar*>(pixels.constData()), size, size, size * 4,
                           QImage::Format_ARGB32_Premultiplied);
        icon.addPixmap(QPixmap::fromImage(image.copy())); // the bytes need not outlive this
    }
    if (app)
        app->setProperty(key.constData(), QVariant::fromValue(icon));
    return icon;
}

QPalette darkPalette() {
    const QColor window(kSkinBackground);
    const QColor text(kSkinText);
    QPalette p;
    p.setColor(QPalette::Window, window);
    p.setColor(QPalette::WindowText, text);
    p.setColor(QPalette::Base, Qt::black);
    p.setColor(QPalette::AlternateBase, QColor(0x24, 0x27, 0x2a));
    p.setColor(QPalette::Text, text);
    p.setColor(QPalette::PlaceholderText, QColor(0x2e, 0x8b, 0x2e));
    p.setColor(QPalette::Button, QColor(0x2a, 0x2d, 0x30));
    p.setColor(QPalette::ButtonText, text);
    p.setColor(QPalette::BrightText, Qt::white);
    p.setColor(QPalette::Highlight, QColor(0x2e, 0x6b, 0x2e));
    p.setColor(QPalette::HighlightedText, Qt::white);
    p.setColor(QPalette::ToolTipBase, Qt::black);
    p.setColor(QPalette::ToolTipText, text);
    p.setColor(QPalette::Light, QColor(0x4a, 0x50, 0x56));
    p.setColor(QPalette::Midlight, QColor(0x3c, 0x42, 0x48));
    p.setColor(QPalette::Mid, QColor(0x2f, 0x33, 0x37));
    p.setColor(QPalette::Dark, QColor(0x10, 0x11, 0x12));
    p.setColor(QPalette::Shadow, Qt::black);
    p.setColor(QPalette::Link, text);
    const QColor dim(0x3f, 0x6f, 0x3f);
    p.setColor(QPalette::Disabled, QPalette::WindowText, dim);
    p.setColor(QPalette::Disabled, QPalette::Text, dim);
    p.setColor(QPalette::Disabled, QPalette::ButtonText, dim);
    return p;
}

class EdgeSnapper : public QObject {
public:
    using QObject::QObject;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() == QEvent::Move && !moving_) {
            auto* window = static_cast<QWidget*>(watched);
            if (QScreen* screen = window->screen()) {
                const QRect frame = window->frameGeometry();
                const QPoint to = snapPosition(frame, screen->availableGeometry());
                if (to != frame.topLeft()) {
                    moving_ = true;
                    window->move(to);
                    moving_ = false;
                }
            }
        }
        return QObject::eventFilter(watched, event);
    }

private:
    bool moving_ = false;
};

} // namespace

QString skinStyleSheet() {
    // The tray's balloon (where no notification service shows the news) is drawn in the
    // system's tooltip colours, not the window's: lime on its light ground could not be read.
    const QPalette tip = QToolTip::palette();
    const QString balloon =
        QStringLiteral("QBalloonTip, QBalloonTip QLabel { color: %1; background-color: %2; }\n")
            .arg(tip.color(QPalette::ToolTipText).name(), tip.color(QPalette::ToolTipBase).name());
    // Borders and tab metrics are chosen so that a 294 x 140 tab set has 286 x 112 pages.
    return QStringLiteral(R"(
QWidget { color: #00ff00; }
QDialog, QMessageBox, QMenu, QTabWidget > QWidget, QTabWidget::pane { background-color: #1b1d1f; }
QTabWidget::pane { border: 1px solid #3c4248; top: -1px; padding: 0px 3px 2px 3px; }
QTabBar::tab { background-color: #24272a; color: #00ff00; border: 1px solid #3c4248;
  border-bottom: none; padding: 0px 8px; height: 24px; margin-right: 1px; }
QTabBar::tab:selected { background-color: #1b1d1f; }
QTabBar::tab:!selected { color: #2fb82f; margin-top: 2px; height: 22px; }
QLabel[panel="true"] { background-color: #141618; border: 1px solid #3c4248; }
QFrame#settingsDivider, QLabel#periodPanel { background-color: #3c4248; border: none; }
QLineEdit, LogView { background-color: #000000; color: #00ff00;
  border: 1px solid #3c4248; selection-background-color: #2e6b2e; selection-color: #ffffff; }
QLineEdit { padding: 0px 2px; lineedit-password-character: 42; }
QLineEdit[defaultText="true"] { color: #2e8b2e; }
QLineEdit:focus, LogView:focus { border-color: #2e8b2e; }
QComboBox { background-color: #000000; color: #00ff00; border: 1px solid #3c4248; padding: 0px 4px; }
QComboBox:focus { border-color: #2e8b2e; }
QComboBox QAbstractItemView { background-color: #000000; color: #00ff00;
  selection-background-color: #2e6b2e; selection-color: #ffffff; border: 1px solid #3c4248; }
QToolButton { background-color: transparent; border: 1px solid transparent; border-radius: 3px; }
QToolButton:hover { border-color: #2e8b2e; background-color: #24303a; }
QToolButton:pressed { background-color: #10351a; }
QCheckBox { spacing: 5px; }
QPushButton { background-color: #2a2d30; color: #00ff00; border: 1px solid #3c4248;
  border-radius: 2px; padding: 3px 16px; min-width: 48px; }
QPushButton:hover { border-color: #2e8b2e; }
QPushButton:pressed { background-color: #10351a; }
QPushButton:focus { border-color: #00ff00; }
QMenu { border: 1px solid #3c4248; padding: 2px; }
QMenu::item { padding: 3px 18px 3px 24px; color: #00ff00; background-color: transparent; }
QMenu::item:disabled { color: #3f6f3f; }
QMenu::item:selected { background-color: #2e6b2e; color: #ffffff; }
QMenu::icon { padding-left: 4px; }
QMenu::separator { height: 1px; background-color: #3c4248; margin: 3px 6px; }
QToolTip { background-color: #000000; color: #00ff00; border: 1px solid #00ff00; padding: 1px; }
)") + balloon;
}

void applySkin(QApplication& app) {
    static bool applied = false;
    if (applied && app.styleSheet() == skinStyleSheet())
        return;
    applied = true;
    if (QStyle* fusion = QStyleFactory::create(QStringLiteral("Fusion")))
        app.setStyle(fusion);
    app.setPalette(darkPalette());
    app.setStyleSheet(skinStyleSheet());
}

QIcon skinIcon(const QString& name) {
    return builtIcon(name, {16, 32});
}

QIcon programIcon() {
    return builtIcon(QStringLiteral("badge"), {16, 24, 32, 48, 64});
}

QIcon trayStateIcon(const QString& state) {
    return builtIcon(QStringLiteral("tray-") + state, {16, 22, 24, 32, 48, 64});
}

QPoint snapPosition(const QRect& frame, const QRect& area, int distance) {
    QPoint to = frame.topLeft();
    const int rightGap = (area.x() + area.width()) - (frame.x() + frame.width());
    const int bottomGap = (area.y() + area.height()) - (frame.y() + frame.height());
    if (std::abs(frame.x() - area.x()) <= distance)
        to.setX(area.x());
    else if (std::abs(rightGap) <= distance)
        to.setX(area.x() + area.width() - frame.width());
    if (std::abs(frame.y() - area.y()) <= distance)
        to.setY(area.y());
    else if (std::abs(bottomGap) <= distance)
        to.setY(area.y() + area.height() - frame.height());
    return to;
}

void enableEdgeSnapping(QWidget* window) {
    window->installEventFilter(new EdgeSnapper(window));
}

} // namespace platform
