#include "service/health/healthmonitor.h"

namespace health {

namespace {

QString faultText(DeviceFault fault) {
    switch (fault) {
    case DeviceFault::PortMissing:
        return QStringLiteral("port not present");
    case DeviceFault::NoAnswer:
        return QStringLiteral("no answer");
    case DeviceFault::DataMismatch:
        return QStringLiteral("data mismatch");
    }
    return {};
}

QString resultText(SubmissionResult result) {
    switch (result) {
    case SubmissionResult::Confirmed:
        return QStringLiteral("confirmed");
    case SubmissionResult::Refused:
        return QStringLiteral("refused");
    case SubmissionResult::Failed:
        return QStringLiteral("failed");
    case SubmissionResult::NotSubmitted:
        return QStringLiteral("not submitted");
    }
    return {};
}

QString checkTitle(Check check) {
    switch (check) {
    case Check::Silent:
        return QStringLiteral("Dosimeter silent");
    case Check::Unconfirmed:
        return QStringLiteral("Network not taking readings");
    case Check::Frozen:
        return QStringLiteral("Values frozen");
    case Check::Threshold:
        return QStringLiteral("Dose rate at or above the alarm level");
    }
    return {};
}

double doseRate(const Reading& r) {
    return r.doseRateCentiMicroSvPerHour ? *r.doseRateCentiMicroSvPerHour / 100.0 : 0.0;
}

QString microSv(double v) {
    return QString::number(v, 'f', 2);
}

bool sameValues(const Reading& a, const Reading& b) {
    return a.cpm == b.cpm && a.doseRateCentiMicroSvPerHour == b.doseRateCentiMicroSvPerHour &&
           a.doseCentiMicroSv == b.doseCentiMicroSv;
}

} // namespace

QString checkName(Check check) {
    switch (check) {
    case Check::Silent:
        return QStringLiteral("silent");
    case Check::Unconfirmed:
        return QStringLiteral("unconfirmed");
    case Check::Frozen:
        return QStringLiteral("frozen");
    case Check::Threshold:
        return QStringLiteral("threshold");
    }
    return {};
}

QString raisedLine(Check check, const QString& cause) {
    return QStringLiteral("[ERROR] Alarm: ") + checkTitle(check) + QStringLiteral(": ") + cause;
}

QString clearedLine(Check check) {
    return QStringLiteral("[INFO] Alarm cleared: ") + checkTitle(check);
}

HealthMonitor::HealthMonitor(QObject* parent) : QObject(parent) {}

void HealthMonitor::setLimits(const Limits& limits) {
    limits_ = limits;
    // A check switched off ends; one whose limit moved is judged again at the next step.
    if (limits_.silentPeriods <= 0)
        set(Check::Silent, false);
    if (limits_.unconfirmedPeriods <= 0)
        set(Check::Unconfirmed, false);
    if (limits_.frozenReadings <= 0)
        set(Check::Frozen, false);
    if (!limits_.threshold)
        set(Check::Threshold, false);
}

void HealthMonitor::set(Check check, bool raised, const QString& cause) {
    State& s = state(check);
    if (s.raised == raised)
        return;
    s.raised = raised;
    s.cause = raised ? cause : QString();
    emit changed(check, raised, s.cause);
}

void HealthMonitor::onReadingMade(const Reading& reading) {
    failedSteps_ = 0;
    set(Check::Silent, false);

    if (last_ && last_->doseCentiMicroSv && reading.doseCentiMicroSv &&
        *reading.doseCentiMicroSv < *last_->doseCentiMicroSv)
        emit noticed(QStringLiteral("[INFO] Accumulated dose went back from ") +
                     microSv(*last_->doseCentiMicroSv / 100.0) + QStringLiteral(" to ") +
                     microSv(*reading.doseCentiMicroSv / 100.0) +
                     QStringLiteral(" µSv (reset on the dosimeter)"));

    // A count of zero is what a dosimeter without a source near it may well give several times.
    if (reading.cpm > 0 && last_ && sameValues(*last_, reading))
        ++sameReadings_;
    else
        sameReadings_ = reading.cpm > 0 ? 1 : 0;
    if (limits_.frozenReadings > 0 && sameReadings_ >= limits_.frozenReadings)
        set(Check::Frozen, true,
            QStringLiteral("the same values in %1 readings in a row (%2 CPM)")
                .arg(sameReadings_)
                .arg(reading.cpm));
    else if (sameReadings_ < 2)
        set(Check::Frozen, false);

    watchThreshold(reading);
    last_ = reading;
}

void HealthMonitor::watchThreshold(const Reading& reading) {
    if (!limits_.threshold || !reading.doseRateCentiMicroSvPerHour)
        return;
    const double level = *limits_.threshold;
    const double clearLevel = std::min(limits_.thresholdClear.value_or(level), level);
    const double rate = doseRate(reading);
    if (rate >= level)
        ++aboveReadings_;
    else
        aboveReadings_ = 0;
    if (aboveReadings_ >= std::max(1, limits_.thresholdReadings))
        set(Check::Threshold, true,
            QStringLiteral("%1 µSv/h in %2 readings in a row (alarm level %3 µSv/h)")
                .arg(microSv(rate))
                .arg(aboveReadings_)
                .arg(microSv(level)));
    else if (rate < clearLevel)
        set(Check::Threshold, false);
}

void HealthMonitor::onReadingFailed(DeviceFault fault) {
    ++failedSteps_;
    if (limits_.silentPeriods > 0 && failedSteps_ >= limits_.silentPeriods)
        set(Check::Silent, true,
            QStringLiteral("no reading for %1 periods (%2)")
                .arg(failedSteps_)
                .arg(faultText(fault)));
}

void HealthMonitor::onSubmission(SubmissionResult result) {
    if (!uploading_)
        return;
    if (result == SubmissionResult::Confirmed) {
        unconfirmedSteps_ = 0;
        set(Check::Unconfirmed, false);
        return;
    }
    ++unconfirmedSteps_;
    if (limits_.unconfirmedPeriods > 0 && unconfirmedSteps_ >= limits_.unconfirmedPeriods)
        set(Check::Unconfirmed, true,
            QStringLiteral("no confirmed submission for %1 periods (last: %2)")
                .arg(unconfirmedSteps_)
                .arg(resultText(result)));
}

void HealthMonitor::onUploadingChanged(bool on) {
    uploading_ = on;
    if (!on) {
        unconfirmedSteps_ = 0;
        set(Check::Unconfirmed, false);
    }
}

QString HealthMonitor::summary() const {
    QString text;
    if (last_) {
        text = QString::number(last_->cpm) + QStringLiteral(" CPM");
        if (last_->doseRateCentiMicroSvPerHour)
            text += QStringLiteral(", ") + microSv(doseRate(*last_)) + QStringLiteral(" µSv/h");
        text += QStringLiteral(" at ") + last_->utc.toString(Qt::ISODate);
    } else {
        text = QStringLiteral("no reading yet");
    }
    QStringList raised;
    for (Check c : kAllChecks)
        if (isRaised(c))
            raised << checkName(c);
    text += raised.isEmpty() ? QStringLiteral("; healthy")
                             : QStringLiteral("; alarm: ") + raised.join(QLatin1Char(','));
    return text;
}

} // namespace health
