#include "service/history/historyrecord.h"
#include "platform/http/httpfetch.h"
#include "service/history/historyfile.h"
#include <QDir>
#include <QStandardPaths>
#include <memory>

namespace {

struct Recorder {
    QString folderOverride;
    std::unique_ptr<HistoryFile> file;
    std::optional<QDateTime> awaitingAnswer; // the submitted reading whose answer is to come
};

Recorder& recorder() {
    static Recorder r;
    return r;
}

HistoryFile& file() {
    Recorder& r = recorder();
    const QString folder = historyFolder();
    if (!r.file || r.file->folder() != folder)
        r.file = std::make_unique<HistoryFile>(folder);
    return *r.file;
}

void written() {
    emit HistoryNotifier::instance().appended();
}

void settle(Outcome outcome) {
    Recorder& r = recorder();
    if (!r.awaitingAnswer)
        return;
    const QDateTime utc = *r.awaitingAnswer;
    r.awaitingAnswer.reset();
    file().appendOutcome(utc, outcome);
    written();
}

} // namespace

QString historyFolder() {
    const Recorder& r = recorder();
    if (!r.folderOverride.isEmpty())
        return r.folderOverride;
    // The generic data folder is $XDG_DATA_HOME (~/.local/share) and %LOCALAPPDATA%.
    return QDir(QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation))
        .filePath(QStringLiteral("halvex-radex"));
}

void setHistoryFolder(const QString& folder) {
    recorder().folderOverride = folder;
    recorder().awaitingAnswer.reset();
}

std::optional<Reading> readingOfCount(const QString& countText) {
    bool ok = false;
    const int cpm = countText.toInt(&ok);
    if (!ok)
        return std::nullopt;
    Reading reading;
    reading.utc = QDateTime::currentDateTimeUtc();
    reading.cpm = cpm;
    return reading;
}

void recordReading(const std::optional<Reading>& reading) {
    if (!reading)
        return;
    file().appendReading(*reading, Outcome::NotSubmitted);
    written();
    emit HistoryNotifier::instance().readingRecorded(*reading, Outcome::NotSubmitted);
}

void recordSubmittedReading(const std::optional<Reading>& reading,
                            const platform::HttpFetch& fetch) {
    if (fetch.isBusy()) {
        recordReading(reading); // the answer in flight stays with the reading it belongs to
        return;
    }
    recorder().awaitingAnswer.reset();
    if (!reading)
        return;
    file().appendReading(*reading, Outcome::Submitted);
    recorder().awaitingAnswer = reading->utc;
    written();
    emit HistoryNotifier::instance().readingRecorded(*reading, Outcome::Submitted);
}

void recordSubmissionAnswer(const QByteArray& body) {
    const QByteArray lowered = body.toLower();
    if (lowered.contains("ok<br>"))
        settle(Outcome::Confirmed);
    else if (lowered.contains("incorrect"))
        settle(Outcome::Refused);
    else
        settle(Outcome::Failed); // answered, but not confirmed
}

void recordSubmissionFailure() {
    settle(Outcome::Failed);
}

HistoryNotifier& HistoryNotifier::instance() {
    static HistoryNotifier notifier;
    return notifier;
}
