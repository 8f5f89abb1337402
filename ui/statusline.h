#pragma once
#include <QDateTime>
#include <QString>
#include <functional>

class QLabel;
class Uploader;

// The clock the last-update line reads. Tests install their own to move time; an empty
// function goes back to the local date and time.
using NowProvider = std::function<QDateTime()>;
void setStatusClock(NowProvider now);
QDateTime statusNow();

// "Last update N seconds ago" while an upload is confirmed (N = whole seconds between
// lastUploadTime and now, either way round), else "Last update : N/A".
QString lastUpdateText(bool uploaded, const QDateTime& lastUpload, const QDateTime& now);

// The 100 ms status refresh: sets lastUpdatePanel's caption from the uploader's last confirmed
// upload, but only when its text changes.
void onStatusTimeout(QLabel& lastUpdatePanel, const Uploader& uploader);
