#pragma once
#include "common/reading.h"
#include "service/history/historyformat.h"
#include <QByteArray>
#include <QObject>
#include <QString>
#include <optional>

#include "service/uploadoutcome.h"

class Uploader;

// The program's history: where it lives, and what the reading and submission steps leave in
// it. Only on the user-interface thread.

// $XDG_DATA_HOME/halvex-radex on Linux, %LOCALAPPDATA%\halvex-radex on Windows, unless set.
QString historyFolder();
// Another folder (a test's, the station's state folder); empty goes back to the default.
void setHistoryFolder(const QString& folder);

// The reading a cycle's count text stands for, stamped now; none when the text holds no count.
std::optional<Reading> readingOfCount(const QString& countText);

// A reading that is not submitted (a port check).
void recordReading(const std::optional<Reading>& reading);
// A reading of a reading step or a credentials check: submitted, or not when the previous
// submission was still running (its answer then stays with the reading it belongs to).
void recordReadingMade(const Reading& reading, bool submitted);
// The answer or failure of the submission in flight.
void recordSubmissionOutcome(UploadOutcome outcome);
// Keeps the history of what `uploader` reads and submits, for as long as it lives.
void recordHistoryOf(Uploader& uploader);

// Tells whoever shows the history that a line was written.
class HistoryNotifier : public QObject {
    Q_OBJECT
public:
    static HistoryNotifier& instance();
signals:
    void appended();
};
