#include "common/addlog.h"
#include <QLocale>
#include <QStringList>

namespace {
LogSink& sink() {
    static LogSink s;
    return s;
}
QStringList& pending() {
    static QStringList lines;
    return lines;
}

// The locale's long time format carries a time-zone field; the log shows the clock only.
QString longTimeFormat() {
    static const QString format = [] {
        QString f = QLocale::system().timeFormat(QLocale::LongFormat);
        f.remove(QLatin1Char('t'));
        return f.trimmed();
    }();
    return format;
}
} // namespace

QString logTimestamp(const QDateTime& when) {
    const QLocale locale = QLocale::system();
    return locale.toString(when.date(), QLocale::ShortFormat) + QLatin1Char(' ') +
           locale.toString(when.time(), longTimeFormat());
}

void addLog(const QString& message) {
    const QString line =
        logTimestamp(QDateTime::currentDateTime()) + QStringLiteral(" | ") + message;
    if (sink())
        sink()(line);
    else
        pending().append(line);
}

void setLogSink(LogSink s) {
    sink() = std::move(s);
    if (!sink())
        return;
    const QStringList held = std::exchange(pending(), {});
    for (const QString& line : held)
        sink()(line);
}
