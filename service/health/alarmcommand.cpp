#include "service/health/alarmcommand.h"
#include "common/addlog.h"
#include <QProcess>
#include <QProcessEnvironment>
#include <QTimer>

namespace health {

QStringList splitCommandLine(const QString& text) {
    QStringList words;
    QString word;
    bool inWord = false;
    bool quoted = false;
    for (const QChar c : text) {
        if (c == QLatin1Char('"')) {
            quoted = !quoted;
            inWord = true; // "" is an empty word
        } else if (!quoted && (c == QLatin1Char(' ') || c == QLatin1Char('\t'))) {
            if (inWord)
                words << word;
            word.clear();
            inWord = false;
        } else {
            word += c;
            inWord = true;
        }
    }
    if (inWord)
        words << word;
    return words;
}

AlarmCommand::AlarmCommand(QObject* parent) : QObject(parent), limit_(new QTimer(this)) {
    limit_->setSingleShot(true);
    connect(limit_, &QTimer::timeout, this, [this] {
        if (!process_)
            return;
        killed_ = true;
        process_->kill();
    });
}

AlarmCommand::~AlarmCommand() {
    if (process_) {
        process_->disconnect(this);
        process_->kill();
        process_->waitForFinished(1000);
    }
}

void AlarmCommand::setCommandLine(const QString& text) {
    argv_ = splitCommandLine(text.trimmed());
}

bool AlarmCommand::isRunning() const {
    return process_ != nullptr;
}

void AlarmCommand::onChanged(Check check, bool raised, const std::optional<Reading>& last) {
    if (argv_.isEmpty())
        return;
    if (waiting_.size() >= kMaxWaiting) {
        waiting_.pop_front();
        addLog(
            QStringLiteral("[ERROR] Alarm command: too many alarms waiting, the oldest dropped"));
    }
    waiting_.push_back({check, raised, last});
    if (!process_)
        startNext();
}

void AlarmCommand::startNext() {
    if (waiting_.empty())
        return;
    const Run run = waiting_.front();
    waiting_.pop_front();

    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("HALVEX_ALARM"), checkName(run.check));
    env.insert(QStringLiteral("HALVEX_ALARM_STATE"),
               run.raised ? QStringLiteral("raised") : QStringLiteral("cleared"));
    env.insert(QStringLiteral("HALVEX_CPM"),
               run.reading ? QString::number(run.reading->cpm) : QString());
    env.insert(QStringLiteral("HALVEX_DOSE_RATE"),
               run.reading && run.reading->doseRateCentiMicroSvPerHour
                   ? QString::number(*run.reading->doseRateCentiMicroSvPerHour / 100.0, 'f', 2)
                   : QString());

    running_ = argv_.first();
    process_ = std::make_unique<QProcess>();
    process_->setProcessEnvironment(env);
    process_->setProgram(argv_.first());
    process_->setArguments(argv_.mid(1));
    // Its output is not ours to show; a command that writes much must not block on a pipe.
    process_->setStandardInputFile(QProcess::nullDevice());
    process_->setStandardOutputFile(QProcess::nullDevice());
    process_->setStandardErrorFile(QProcess::nullDevice());
    killed_ = false;
    connect(process_.get(), &QProcess::finished, this,
            [this](int code, QProcess::ExitStatus status) {
                if (killed_)
                    onProcessDone(-1, QStringLiteral("killed after its time limit"));
                else if (status == QProcess::CrashExit)
                    onProcessDone(-1, QStringLiteral("ended by a signal"));
                else
                    onProcessDone(code, QStringLiteral("exit status %1").arg(code));
            });
    connect(process_.get(), &QProcess::errorOccurred, this, [this](QProcess::ProcessError e) {
        if (e == QProcess::FailedToStart)
            onProcessDone(-1, QStringLiteral("could not start: ") + process_->errorString());
    });
    limit_->start(timeLimitMs_);
    process_->start();
}

void AlarmCommand::onProcessDone(int status, const QString& how) {
    limit_->stop();
    addLog(QStringLiteral("[INFO] Alarm command ") + running_ + QStringLiteral(": ") + how);
    // Deleted later: this runs inside one of the process's own signals.
    process_.release()->deleteLater();
    emit finished(status);
    startNext();
}

} // namespace health
