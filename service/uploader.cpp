#include "service/uploader.h"
#include "common/addlog.h"
#include "common/boxes.h"
#include "common/handlerguard.h"
#include "device/radex.h"
#include "platform/http/httpfetch.h"
#include "platform/timer/timer.h"
#include "service/submission.h"
#include "settings/settings.h"
#include <QTimer>
#include <algorithm>
#include <limits>

std::int64_t submissionPeriodMs(std::int32_t seconds) {
    const std::int64_t ms = std::int64_t(seconds) * 1000;
    return std::clamp<std::int64_t>(ms, 0, platform::Timer::kMaxInterval);
}

Uploader::Uploader(Settings& settings, Radex& radex, QObject* parent)
    : QObject(parent), settings_(settings), radex_(radex),
      submissionTimer_(new platform::Timer(this)), periodStart_(new QTimer(this)),
      submissionFetch_(new platform::HttpFetch(this)) {
    periodStart_->setSingleShot(true);
    connect(periodStart_, &QTimer::timeout, this, [this] {
        runGuarded([this] {
            if (!on_)
                return;
            // Started before the reading, as at switching on.
            submissionTimer_->setInterval(submissionPeriodMs(settings_.intervalAtSwitch()));
            submissionTimer_->setEnabled(true);
            readingStep();
        });
    });
    setObjectName(QStringLiteral("uploader"));
    submissionTimer_->setObjectName(QStringLiteral("submissionTimer"));
    submissionTimer_->setInterval(30000); // stopped until uploading is on
    submissionFetch_->setObjectName(QStringLiteral("submissionFetch"));
    prepareFetch(*submissionFetch_);
    // Qt cannot carry an exception out of a slot: each is guarded here, where it is bound.
    connect(submissionTimer_, &platform::Timer::timeout, this,
            [this] { runGuarded([this] { readingStep(); }); });
    connect(submissionFetch_, &platform::HttpFetch::done, this,
            [this](const QByteArray& body) { runGuarded([&] { onSubmissionAnswer(body); }); });
    connect(submissionFetch_, &platform::HttpFetch::failed, this,
            [this] { runGuarded([this] { onSubmissionFailed(); }); });
}

void Uploader::setCredentials(std::optional<Credentials> typed) {
    typed_ = std::move(typed);
}

void Uploader::setChosenPort(const QString& port) {
    chosenPort_ = port;
}

QString Uploader::user() const {
    return typed_ ? typed_->user : settings_.user();
}

QString Uploader::password() const {
    return typed_ ? typed_->password : settings_.password();
}

void Uploader::setOn(bool on) {
    if (on_ == on)
        return;
    on_ = on;
    changed();
    emit switched(on_);
}

void Uploader::changed() {
    if (on_ && chosenPort_.isEmpty()) {
        informationBox(kPortNotSelectedText);
        setOn(false);
    }
    if (on_ && user() == settings::kUserPlaceholder) {
        informationBox(kUserNotSetText);
        setOn(false);
    }
    periodStart_->stop();
    submissionTimer_->setInterval(submissionPeriodMs(settings_.intervalAtSwitch()));
    // Started before the reading, so the first tick comes one full period after switching on.
    submissionTimer_->setEnabled(on_);
    if (on_)
        readingStep();
}

void Uploader::applyPeriod() {
    if (!on_)
        return;
    const std::int64_t period = submissionPeriodMs(settings_.intervalAtSwitch());
    if (period == submissionTimer_->interval() && !periodStart_->isActive())
        return;
    if (period <= 0) { // a period that never ticks
        periodStart_->stop();
        submissionTimer_->setInterval(period);
        return;
    }
    submissionTimer_->setEnabled(false);
    const qint64 left = lastStep_.isValid() ? std::max<qint64>(0, period - lastStep_.elapsed()) : 0;
    periodStart_->start(int(std::min<qint64>(left, std::numeric_limits<int>::max())));
}

void Uploader::readingStep() {
    lastStep_.start();
    emit readingBegins();
    const ReadingOutcome made = radex_.read();
    emit readingEnds();
    if (stopping_)
        return;
    emit stepEnded(radex_.lastCount());
    // Only a count this cycle read goes out: never the last one again, never a 0 nobody read.
    if (made.reading) {
        emit outcome(UploadOutcome::ReadingMade);
        if (made.made)
            emit readingMade(*made.made, !submissionFetch_->isBusy());
        submit(*made.reading);
    } else {
        addLog(QStringLiteral("[ERROR] No reading, nothing submitted."));
        emit outcome(made.deviceMissing ? UploadOutcome::DeviceMissing
                                        : UploadOutcome::ReadingFailed);
    }
}

// The address carries the password: it is handed to the fetch and never logged.
void Uploader::submit(Count count) {
    if (submissionFetch_->isBusy()) {
        // The fetch would drop it: say so rather than announce an upload that never goes.
        addLog(QStringLiteral("[ERROR] CPM not uploaded: the previous upload is still running."));
        return;
    }
    addLog(QStringLiteral("[INFO] Upload started."));
    submissionFetch_->setUrl(submissionUrl(user(), password(), count));
    submissionFetch_->get();
}

void Uploader::submitForCredentialsCheck(const Reading& reading) {
    emit readingMade(reading, !submissionFetch_->isBusy());
    credentialsCheckPending_ = true;
    submit(reading.cpm);
}

// Nothing of the body reaches the log: a server may echo the query, password and all.
void Uploader::onSubmissionAnswer(const QByteArray& body) {
    const QByteArray lowered = body.toLower(); // ASCII letters only
    const bool refused = lowered.contains("incorrect");
    const bool confirmed = lowered.contains("ok<br>");
    // One outcome per answer, the one isConfirmed() ends with.
    const UploadOutcome told = confirmed ? UploadOutcome::SubmissionConfirmed
                               : refused ? UploadOutcome::SubmissionRefused
                                         : UploadOutcome::SubmissionFailed;
    emit submissionAnswered(told);
    if (refused) {
        addLog(QStringLiteral("[ERROR] Halvex refused the user name or password."));
        errorBox(QStringLiteral("User name or Password are incorrect !"));
        confirmed_ = false;
    }
    if (confirmed) {
        addLog(QStringLiteral("[INFO] CPM upload OK."));
        lastUploadTime_ = QDateTime::currentDateTime();
        confirmed_ = true;
        emit this->confirmed(lastUploadTime_);
        if (credentialsCheckPending_) {
            credentialsCheckPending_ = false;
            informationBox(QStringLiteral("Connection to halvex is correctly configured."));
        }
    }
    if (!refused && !confirmed)
        addLog(QStringLiteral("[ERROR] Unexpected answer from halvex."));
    emit outcome(told);
}

void Uploader::onSubmissionFailed() {
    emit submissionAnswered(UploadOutcome::SubmissionFailed);
    addLog(QStringLiteral("[ERROR] Uploading of info to halvex failed!"));
    emit outcome(UploadOutcome::SubmissionFailed);
}
