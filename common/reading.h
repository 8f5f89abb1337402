#pragma once
#include "common/types.h"
#include <QDateTime>
#include <QtGlobal>
#include <optional>

// One reading the program made, as the history keeps it. The dose values are absent when the
// answer they came with did not carry them.
struct Reading {
    QDateTime utc;
    Count cpm = 0;
    std::optional<quint32> doseRateCentiMicroSvPerHour; // 0.01 µSv/h
    std::optional<quint32> doseCentiMicroSv;            // 0.01 µSv
};
