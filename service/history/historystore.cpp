#include "service/history/historystore.h"
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <algorithm>
#include <cstring>
#include <numeric>

HistoryStore::HistoryStore(QString folder) : folder_(std::move(folder)) {}

void HistoryStore::setFolder(const QString& folder) {
    folder_ = folder;
    readUpTo_.clear();
    utc_ = {};
    cpm_ = {};
    rate_ = {};
    dose_ = {};
    flags_ = {};
    skipped_ = 0;
}

std::optional<quint32> HistoryStore::doseRate(std::size_t i) const {
    if (!(flags_[i] & kHasRate))
        return std::nullopt;
    return rate_[i];
}

std::optional<quint32> HistoryStore::dose(std::size_t i) const {
    if (!(flags_[i] & kHasDose))
        return std::nullopt;
    return dose_[i];
}

std::size_t HistoryStore::lowerBound(std::int64_t utcSeconds) const {
    return std::size_t(std::lower_bound(utc_.begin(), utc_.end(), utcSeconds) - utc_.begin());
}

std::size_t HistoryStore::bytesHeld() const {
    return utc_.capacity() * sizeof(std::int64_t) + cpm_.capacity() * sizeof(Count) +
           rate_.capacity() * sizeof(quint32) + dose_.capacity() * sizeof(quint32) +
           flags_.capacity();
}

bool HistoryStore::refresh() {
    if (folder_.isEmpty())
        return false;
    changed_ = false;
    QStringList names;
    for (const QString& name :
         QDir(folder_).entryList({QStringLiteral("history-*.csv")}, QDir::Files, QDir::Name))
        if (historyFileMonth(name))
            names << name;
    // Months in order, so the readings come sorted; a file seen before is read on from where
    // its last whole line ended.
    for (const QString& name : names)
        readFile(QDir(folder_).filePath(name), readUpTo_[name]);
    sortIfNeeded();
    return changed_;
}

void HistoryStore::readFile(const QString& path, qint64& offset) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return;
    const qint64 total = file.size();
    if (total < offset)
        offset = 0; // replaced by a shorter file: read it again
    if (total == offset)
        return;
    const qint64 length = total - offset;
    uchar* mapped = file.map(offset, length);
    QByteArray copy;
    const char* data = reinterpret_cast<const char*>(mapped);
    if (!mapped) {
        file.seek(offset);
        copy = file.read(length);
        data = copy.constData();
    }
    const char* end = data + (mapped ? length : copy.size());
    // A first guess of the number of lines, so the columns grow once for a whole file.
    const std::size_t expected = size() + std::size_t((end - data) / 56) + 1;
    if (utc_.capacity() < expected) {
        utc_.reserve(expected);
        cpm_.reserve(expected);
        rate_.reserve(expected);
        dose_.reserve(expected);
        flags_.reserve(expected);
    }
    const char* p = data;
    HistoryLine line;
    while (p < end) {
        const char* nl = static_cast<const char*>(std::memchr(p, '\n', size_t(end - p)));
        if (!nl)
            break; // the line being written: taken once it is whole
        if (parseHistoryLine(p, nl, line)) {
            if (line.isOutcomeOnly)
                settle(line);
            else
                add(line);
        } else if (nl != p && std::strncmp(p, "UTC,", 4) != 0) {
            ++skipped_;
        }
        p = nl + 1;
    }
    offset += p - data;
    if (mapped)
        file.unmap(mapped);
}

void HistoryStore::grow() {
    if (utc_.size() < utc_.capacity())
        return;
    // An eighth more at a time: a month of appends keeps the spare capacity small.
    const std::size_t next = utc_.capacity() + std::max<std::size_t>(utc_.capacity() / 8, 1024);
    utc_.reserve(next);
    cpm_.reserve(next);
    rate_.reserve(next);
    dose_.reserve(next);
    flags_.reserve(next);
}

void HistoryStore::add(const HistoryLine& line) {
    grow();
    if (!utc_.empty() && line.utcSeconds < utc_.back())
        unsorted_ = true; // the clock was set back
    changed_ = true;
    utc_.push_back(line.utcSeconds);
    cpm_.push_back(line.cpm);
    rate_.push_back(line.doseRate.value_or(0));
    dose_.push_back(line.dose.value_or(0));
    flags_.push_back(std::uint8_t(std::uint8_t(line.outcome) | (line.doseRate ? kHasRate : 0) |
                                  (line.dose ? kHasDose : 0)));
}

// The latest reading of that second that still awaits its answer.
void HistoryStore::settle(const HistoryLine& line) {
    for (std::size_t i = utc_.size(); i-- > 0;) {
        if (utc_[i] == line.utcSeconds && outcome(i) == Outcome::Submitted) {
            flags_[i] = std::uint8_t((flags_[i] & ~kOutcomeMask) | std::uint8_t(line.outcome));
            changed_ = true;
            return;
        }
        if (!unsorted_ && utc_[i] < line.utcSeconds)
            return;
    }
}

void HistoryStore::sortIfNeeded() {
    if (!unsorted_)
        return;
    unsorted_ = false;
    std::vector<std::uint32_t> order(utc_.size());
    std::iota(order.begin(), order.end(), 0u);
    std::stable_sort(order.begin(), order.end(),
                     [this](std::uint32_t a, std::uint32_t b) { return utc_[a] < utc_[b]; });
    const auto permute = [&order](auto& column) {
        auto sorted = column;
        for (std::size_t i = 0; i < order.size(); ++i)
            sorted[i] = column[order[i]];
        column.swap(sorted);
    };
    permute(utc_);
    permute(cpm_);
    permute(rate_);
    permute(dose_);
    permute(flags_);
}

QByteArray HistoryStore::csv(std::size_t first, std::size_t last) const {
    QByteArray out = kHistoryHeader;
    last = std::min(last, size());
    for (std::size_t i = first; i < last; ++i) {
        Reading r;
        r.utc = QDateTime::fromSecsSinceEpoch(utc_[i], Qt::UTC);
        r.cpm = cpm_[i];
        r.doseRateCentiMicroSvPerHour = doseRate(i);
        r.doseCentiMicroSv = dose(i);
        out += readingLine(r, outcome(i));
    }
    return out;
}
