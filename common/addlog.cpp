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

bool isBlank(QChar c) {
    return c == u' ' || c == u'\u00A0' || c == u'\u202F';
}

// The locale's long time format carries a time-zone field ("t"); the log shows the clock only.
// Many locales put the zone in brackets ("H:mm:ss (t)", "Ah:mm:ss [t]"): the brackets and the
// blanks around the field go with it. Quoted text is literal and stays.
QString withoutTimeZone(const QString& format) {
    QString out;
    bool quoted = false;
    for (qsizetype i = 0; i < format.size();) {
        const QChar c = format[i];
        if (c == u'\'') {
            quoted = !quoted;
            out += c;
            ++i;
            continue;
        }
        if (quoted || c != u't') {
            out += c;
            ++i;
            continue;
        }
        while (i < format.size() && format[i] == u't')
            ++i;
        QChar blank;
        while (!out.isEmpty() && isBlank(out.back())) {
            blank = out.back();
            out.chop(1);
        }
        qsizetype after = i;
        while (after < format.size() && isBlank(format[after]))
            ++after;
        const QChar open = out.isEmpty() ? QChar() : out.back();
        const QChar close = after < format.size() ? format[after] : QChar();
        if ((open == u'(' && close == u')') || (open == u'[' && close == u']') ||
            (open == u'\uFF08' && close == u'\uFF09')) {
            out.chop(1);
            blank = QChar();
            while (!out.isEmpty() && isBlank(out.back())) {
                blank = out.back();
                out.chop(1);
            }
            i = after + 1;
            while (i < format.size() && isBlank(format[i]))
                ++i;
        } else {
            i = after;
        }
        // One blank stays between what was before and what follows the field.
        if (!out.isEmpty() && i < format.size() && !blank.isNull())
            out += blank;
    }
    while (!out.isEmpty() && isBlank(out.back()))
        out.chop(1);
    while (!out.isEmpty() && isBlank(out.front()))
        out.remove(0, 1);
    return out;
}
} // namespace

QString logTimestamp(const QDateTime& when) {
    // The default locale is the system's unless a test has set another.
    const QLocale locale;
    return locale.toString(when.date(), QLocale::ShortFormat) + QLatin1Char(' ') +
           locale.toString(when.time(), withoutTimeZone(locale.timeFormat(QLocale::LongFormat)));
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
