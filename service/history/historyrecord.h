#pragma once
#include "common/reading.h"
#include "service/history/historyformat.h"
#include <QByteArray>
#include <QObject>
#include <QString>
#include <optional>

namespace platform {
class HttpFetch;
}

// The program's history: where it lives, and the calls the reading and submission steps make.
// Only on the user-interface thread.

// $XDG_DATA_HOME/halvex-radex on Linux, %LOCALAPPDATA%\halvex-radex on Windows, unless set.
QString historyFolder();
// Another folder (a test's, the station's state folder); empty goes back to the default.
void setHistoryFolder(const QString& folder);

// The reading a cycle's count text stands for, stamped now; none when the text holds no count.
std::optional<Reading> readingOfCount(const QString& countText);

// A reading that is not submitted (a port check).
void recordReading(const std::optional<Reading>& reading);
// A reading about to be submitted through `fetch` (a reading step, a credentials check). A
// fetch still busy drops the request, so the reading is then not submitted; none (no reading)
// leaves no answer awaited.
void recordSubmittedReading(const std::optional<Reading>& reading,
                            const platform::HttpFetch& fetch);
// The answer or failure of the request in flight.
void recordSubmissionAnswer(const QByteArray& body);
void recordSubmissionFailure();

// Tells whoever shows the history that a line was written.
class HistoryNotifier : public QObject {
    Q_OBJECT
public:
    static HistoryNotifier& instance();
signals:
    void appended();
    // A reading's line was written: Submitted when its submission went out, else NotSubmitted.
    void readingRecorded(const Reading& reading, Outcome outcome);
};
