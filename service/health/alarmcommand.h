#pragma once
#include "common/reading.h"
#include "service/health/healthmonitor.h"
#include <QObject>
#include <QStringList>
#include <deque>
#include <memory>
#include <optional>

class QProcess;
class QTimer;

namespace health {

// The command line of `[ALARMS] command=` as an argument vector: words split at blanks, double
// quotes keep blanks inside a word and are removed, nothing else is special. No shell ever
// sees it, so nothing is expanded. An unterminated quote runs to the end of the text.
QStringList splitCommandLine(const QString& text);

// Runs the user's command at every edge of a check, with the check, its state and the last
// reading in its environment. One runs at a time; the edges that come meanwhile wait their
// turn (the newest few: a flood of edges must not pile up work without end). Each is killed
// after its time bound. Nothing it does stops the program.
class AlarmCommand : public QObject {
    Q_OBJECT
public:
    explicit AlarmCommand(QObject* parent = nullptr);
    ~AlarmCommand() override;

    void setCommandLine(const QString& text);
    void setTimeLimitMs(int ms) { timeLimitMs_ = ms; }
    bool isRunning() const;

    static constexpr int kDefaultTimeLimitMs = 10000;
    static constexpr size_t kMaxWaiting = 8;

public slots:
    void onChanged(health::Check check, bool raised, const std::optional<Reading>& last);

signals:
    // A run ended (exit status, or -1 when it did not start, crashed or was killed).
    void finished(int status);

private:
    struct Run {
        Check check;
        bool raised;
        std::optional<Reading> reading;
    };
    void startNext();
    void onProcessDone(int status, const QString& how);

    QStringList argv_;
    QString running_; // the program of the run under way
    int timeLimitMs_ = kDefaultTimeLimitMs;
    std::deque<Run> waiting_;
    std::unique_ptr<QProcess> process_;
    QTimer* limit_ = nullptr;
    bool killed_ = false;
};

} // namespace health
