#pragma once
#include <QDateTime>
#include <QString>
#include <functional>

class QLabel;

// The clock the last-update line reads. Tests install their own to move time; an empty
// function goes back to the local date and time.
using NowProvider = std::function<QDateTime()>;
void SetStatusClock(NowProvider now);
QDateTime StatusNow();

// "Last update N seconds ago" while an upload is confirmed (N = whole seconds between
// LastUpload and now, either way round), else "Last update : N/A".
QString LastUpdateText(bool uploaded, const QDateTime& lastUpload, const QDateTime& now);

// The 100 ms status refresh: sets sPanel4's caption, but only when its text changes.
void Timer2Timer(QLabel& sPanel4);
