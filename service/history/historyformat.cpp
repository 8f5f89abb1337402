#include "service/history/historyformat.h"
#include <cstring>

namespace {

constexpr const char* kOutcomeTexts[] = {"submitted", "confirmed", "refused", "failed",
                                         "not submitted"};

QByteArray timesOf(const QDateTime& utc) {
    QDateTime whole = utc.toUTC();
    whole = whole.addMSecs(-whole.time().msec());
    return whole.toString(QStringLiteral("yyyy-MM-dd'T'HH:mm:ss'Z'")).toLatin1() + ',' +
           whole.toLocalTime().toString(QStringLiteral("yyyy-MM-dd HH:mm:ss")).toLatin1();
}

bool digitsAt(const char* p, int n, int& value) {
    value = 0;
    for (int i = 0; i < n; ++i) {
        if (p[i] < '0' || p[i] > '9')
            return false;
        value = value * 10 + (p[i] - '0');
    }
    return true;
}

// "12.34" (exactly two decimals) into 1234; empty is absent.
bool parseCenti(const char* b, const char* e, std::optional<quint32>& out) {
    if (b == e) {
        out.reset();
        return true;
    }
    const char* dot = static_cast<const char*>(std::memchr(b, '.', size_t(e - b)));
    if (!dot || e - dot != 3 || dot == b || dot - b > 8)
        return false;
    std::uint64_t v = 0;
    for (const char* p = b; p < dot; ++p) {
        if (*p < '0' || *p > '9')
            return false;
        v = v * 10 + std::uint64_t(*p - '0');
    }
    int cents = 0;
    if (!digitsAt(dot + 1, 2, cents))
        return false;
    v = v * 100 + std::uint64_t(cents);
    if (v > 0xffffffffu)
        return false;
    out = quint32(v);
    return true;
}

bool parseCount(const char* b, const char* e, Count& out) {
    bool negative = false;
    if (b < e && *b == '-') {
        negative = true;
        ++b;
    }
    if (b == e || e - b > 10)
        return false;
    std::int64_t v = 0;
    for (const char* p = b; p < e; ++p) {
        if (*p < '0' || *p > '9')
            return false;
        v = v * 10 + (*p - '0');
    }
    if (negative)
        v = -v;
    if (v < INT32_MIN || v > INT32_MAX)
        return false;
    out = Count(v);
    return true;
}

} // namespace

QByteArray outcomeText(Outcome outcome) {
    return kOutcomeTexts[static_cast<int>(outcome)];
}

std::optional<Outcome> outcomeFromText(const char* begin, const char* end) {
    const size_t n = size_t(end - begin);
    for (int i = 0; i < 5; ++i)
        if (std::strlen(kOutcomeTexts[i]) == n && std::memcmp(kOutcomeTexts[i], begin, n) == 0)
            return static_cast<Outcome>(i);
    return std::nullopt;
}

QString historyFileName(QDate utcMonth) {
    return QStringLiteral("history-%1-%2.csv")
        .arg(utcMonth.year(), 4, 10, QLatin1Char('0'))
        .arg(utcMonth.month(), 2, 10, QLatin1Char('0'));
}

std::optional<QDate> historyFileMonth(const QString& fileName) {
    const QByteArray n = fileName.toLatin1();
    int year = 0, month = 0;
    if (n.size() != 19 || !n.startsWith("history-") || !n.endsWith(".csv") || n[12] != '-' ||
        !digitsAt(n.constData() + 8, 4, year) || !digitsAt(n.constData() + 13, 2, month) ||
        month < 1 || month > 12)
        return std::nullopt;
    return QDate(year, month, 1);
}

QByteArray centiText(std::optional<quint32> value) {
    if (!value)
        return {};
    QByteArray cents = QByteArray::number(*value % 100);
    if (cents.size() < 2)
        cents.prepend('0');
    return QByteArray::number(*value / 100) + '.' + cents;
}

QByteArray readingLine(const Reading& reading, Outcome outcome) {
    return timesOf(reading.utc) + ',' + QByteArray::number(reading.cpm) + ',' +
           centiText(reading.doseRateCentiMicroSvPerHour) + ',' +
           centiText(reading.doseCentiMicroSv) + ',' + outcomeText(outcome) + '\n';
}

QByteArray outcomeLine(const QDateTime& readingUtc, Outcome outcome) {
    return timesOf(readingUtc) + ",,,," + outcomeText(outcome) + '\n';
}

std::int64_t utcSecondsOf(int year, int month, int day, int hour, int minute, int second) {
    // Days from civil (proleptic Gregorian), after H. Hinnant.
    year -= month <= 2;
    const std::int64_t era = (year >= 0 ? year : year - 399) / 400;
    const std::int64_t yoe = year - era * 400;
    const std::int64_t doy = (153 * (month + (month > 2 ? -3 : 9)) + 2) / 5 + day - 1;
    const std::int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    const std::int64_t days = era * 146097 + doe - 719468;
    return days * 86400 + hour * 3600 + minute * 60 + second;
}

bool parseHistoryLine(const char* begin, const char* end, HistoryLine& out) {
    if (end > begin && end[-1] == '\r')
        --end;
    // "2026-12-20T07:20:49Z" then a comma.
    if (end - begin < 21 || begin[4] != '-' || begin[7] != '-' || begin[10] != 'T' ||
        begin[13] != ':' || begin[16] != ':' || begin[19] != 'Z' || begin[20] != ',')
        return false;
    int y, mo, d, h, mi, s;
    if (!digitsAt(begin, 4, y) || !digitsAt(begin + 5, 2, mo) || !digitsAt(begin + 8, 2, d) ||
        !digitsAt(begin + 11, 2, h) || !digitsAt(begin + 14, 2, mi) ||
        !digitsAt(begin + 17, 2, s) || mo < 1 || mo > 12 || d < 1 || d > 31 || h > 23 || mi > 59 ||
        s > 60)
        return false;
    out.utcSeconds = utcSecondsOf(y, mo, d, h, mi, s);

    const char* fields[5];
    const char* fieldEnds[5];
    const char* p = begin + 21;
    for (int i = 0; i < 5; ++i) {
        const char* comma =
            i < 4 ? static_cast<const char*>(std::memchr(p, ',', size_t(end - p))) : end;
        if (!comma)
            return false;
        fields[i] = p;
        fieldEnds[i] = comma;
        p = comma + 1;
    }
    // fields: local time, CPM, dose rate, dose, outcome
    const auto outcome = outcomeFromText(fields[4], fieldEnds[4]);
    if (!outcome)
        return false;
    out.outcome = *outcome;
    if (fields[1] == fieldEnds[1]) {
        out.isOutcomeOnly = true;
        return fields[2] == fieldEnds[2] && fields[3] == fieldEnds[3] &&
               *outcome != Outcome::Submitted;
    }
    out.isOutcomeOnly = false;
    return parseCount(fields[1], fieldEnds[1], out.cpm) &&
           parseCenti(fields[2], fieldEnds[2], out.doseRate) &&
           parseCenti(fields[3], fieldEnds[3], out.dose);
}
