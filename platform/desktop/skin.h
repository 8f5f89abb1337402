#pragma once
#include <QIcon>
#include <QPoint>
#include <QRect>
#include <QString>

class QApplication;
class QWidget;

namespace platform {

// The dark skin with lime-green text: Fusion style, a dark palette and a style sheet carried
// in the program, for every window, menu, dialog and message box.
void applySkin(QApplication& app);
QString skinStyleSheet();

inline constexpr const char* kSkinText = "#00ff00";       // lime
inline constexpr const char* kSkinBackground = "#1b1d1f"; // window background

// Icons compiled into the program: "badge" (the program), "info", "gear", "about", "quit".
QIcon skinIcon(const QString& name);
// The program's icon in 16, 24, 32, 48 and 64 pixels.
QIcon programIcon();
// The tray's icon for a state ("off", "confirmed", "failed", "missing"): the program's badge
// with the state's mark, in 16, 22, 24, 32, 48 and 64 pixels.
QIcon trayStateIcon(const QString& state);

// Snaps a window to the edges of its screen's work area when it comes within 10 pixels.
inline constexpr int kSnapDistance = 10;
void enableEdgeSnapping(QWidget* window);
// The top-left corner of a frame after snapping to the area's edges.
QPoint snapPosition(const QRect& frame, const QRect& area, int distance = kSnapDistance);

} // namespace platform
