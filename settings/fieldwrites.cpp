#include "settings/fieldwrites.h"
#include "common/addlog.h"
#include "common/boxes.h"
#include "common/errors.h"

namespace settings {

QString withoutLineBreaks(const QString& text) {
    QString line = text;
    line.remove(QLatin1Char('\r'));
    line.remove(QLatin1Char('\n'));
    return line;
}

FieldWrites::FieldWrites(QObject* parent) : QObject(parent) {
    pause_.setSingleShot(true);
    pause_.setInterval(kPauseMs);
    connect(&pause_, &QTimer::timeout, this, &FieldWrites::refusalDue);
}

void FieldWrites::write(const QString& field, std::function<void()> write) {
    const auto same = [&field](const Waiting& w) { return w.field == field; };
    if (const auto it = std::find_if(waiting_.begin(), waiting_.end(), same); it != waiting_.end())
        it->write = std::move(write); // the field's latest text replaces its older one
    else
        waiting_.append({field, std::move(write)});
    tryWaiting();
    if (failing() && !shown_)
        pause_.start(); // again from now: the person is still typing
}

void FieldWrites::showRefusal() {
    tryWaiting();
    if (!failing() || shown_)
        return;
    shown_ = true;
    escapedErrorBox(refusal_);
}

void FieldWrites::flush() {
    pause_.stop();
    showRefusal();
}

void FieldWrites::tryWaiting() {
    while (!waiting_.isEmpty()) {
        try {
            waiting_.first().write();
        } catch (const ProgramError& e) {
            if (e.message() != refusal_) {
                // A new failing state (or another cause): logged at once, its box to come.
                refusal_ = e.message();
                shown_ = false;
                addLog(QStringLiteral("[ERROR] ") + refusal_);
            }
            return;
        }
        waiting_.removeFirst();
    }
    if (failing()) {
        refusal_.clear();
        shown_ = false;
        pause_.stop();
        addLog(QStringLiteral("[INFO] The settings file takes changes again"));
    }
}

} // namespace settings
