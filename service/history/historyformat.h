#pragma once
#include "common/reading.h"
#include <QByteArray>
#include <QDate>
#include <QString>
#include <cstdint>
#include <optional>

// What became of a reading. Submitted means its answer was still to come when the line was
// written; the answer follows in a later line of its own.
enum class Outcome : std::uint8_t { Submitted, Confirmed, Refused, Failed, NotSubmitted };

inline constexpr char kHistoryHeader[] = "UTC,Local time,CPM,Dose rate uSv/h,Dose uSv,Outcome\n";

QByteArray outcomeText(Outcome outcome);
std::optional<Outcome> outcomeFromText(const char* begin, const char* end);

// "history-2026-12.csv": one file per month of the reading's UTC time.
QString historyFileName(QDate utcMonth);
// True for a name historyFileName() makes, with its month.
std::optional<QDate> historyFileMonth(const QString& fileName);

// A reading's line, and the later line that carries a submitted reading's outcome (the
// reading's times, no values).
QByteArray readingLine(const Reading& reading, Outcome outcome);
QByteArray outcomeLine(const QDateTime& readingUtc, Outcome outcome);

// 0.01 units as "12.34"; empty when absent.
QByteArray centiText(std::optional<quint32> value);

// One parsed line. False for a damaged line (no newline needed at the end).
struct HistoryLine {
    std::int64_t utcSeconds = 0;
    bool isOutcomeOnly = false; // no CPM: the outcome of an earlier line
    Count cpm = 0;
    std::optional<quint32> doseRate;
    std::optional<quint32> dose;
    Outcome outcome = Outcome::NotSubmitted;
};
bool parseHistoryLine(const char* begin, const char* end, HistoryLine& out);

// Seconds since 1970 of a UTC calendar time, without the time-zone machinery.
std::int64_t utcSecondsOf(int year, int month, int day, int hour, int minute, int second);
