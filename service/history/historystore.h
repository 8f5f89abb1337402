#pragma once
#include "service/history/historyformat.h"
#include <QDate>
#include <QString>
#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <unordered_map>
#include <vector>

// The first day of the UTC month of a time: the month whose file holds its reading.
QDate utcMonthOf(std::int64_t utcSeconds);

// Unsigned values in 16 bits each, relative to a base per block of readings when the values
// climb slowly (the dose), else absolute; the rare value that does not fit sits in a side map.
class PackedColumn {
public:
    explicit PackedColumn(bool relative = false) : relative_(relative) {}

    std::size_t size() const { return low_.size(); }
    bool empty() const { return low_.empty(); }
    quint32 at(std::size_t i) const {
        const std::uint16_t v = low_[i];
        if (v == kWide)
            return wide_.at(std::uint32_t(i));
        return relative_ ? base_[i / kBlock] + v : v;
    }
    void push(quint32 value);
    void reserve(std::size_t n);

    // Joining parts read side by side: room for `n` values, then, part by part and from any
    // thread, the bases of the blocks that start in a part, and (once every base is set) the
    // part's values; the few that do not fit are collected for addWide().
    using WideValues = std::vector<std::pair<std::uint32_t, quint32>>;
    void resizeFor(std::size_t n);
    void takeBases(const PackedColumn& part, std::size_t at);
    void place(const PackedColumn& part, std::size_t at, WideValues& wide);
    void addWide(const WideValues& wide);
    void clear();
    std::size_t capacity() const { return low_.capacity(); }
    std::size_t bytesHeld() const;

private:
    static constexpr std::uint16_t kWide = 0xffff;
    static constexpr std::size_t kBlock = 512;
    bool relative_;
    std::vector<std::uint16_t> low_;
    std::vector<quint32> base_;
    std::unordered_map<std::uint32_t, quint32> wide_;
};

// The history as it is read: the readings of a folder's month files, in compact columns
// (9 bytes a reading), oldest first. Damaged lines are skipped (a time before 1970 or past
// 2106 too), the outcome lines merged into their readings. Only the months asked for are read,
// the files in parallel on a first read; refresh() reads only what was appended since.
class HistoryStore {
public:
    explicit HistoryStore(QString folder = {});

    const QString& folder() const { return folder_; }
    void setFolder(const QString& folder); // forgets what was read
    // The UTC months read, first and last; an invalid date leaves that end open.
    void setMonths(QDate first, QDate last); // forgets what was read when they change
    QDate firstMonth() const { return firstMonth_; }
    QDate lastMonth() const { return lastMonth_; }

    // Reads what is new in the folder; true when readings or outcomes were added. A set
    // `cancel` stops it early, with what was read so far kept.
    bool refresh(const std::atomic_bool* cancel = nullptr);
    // Reads on only in the month files a running program writes to now (this UTC month and
    // the one before): a few stats when nothing was written.
    bool refreshRecent();

    std::size_t size() const { return utc_.size(); }
    bool empty() const { return utc_.empty(); }
    std::int64_t utcSeconds(std::size_t i) const { return utc_.at(i); }
    Count cpm(std::size_t i) const { return Count(std::int32_t(cpm_.at(i))); }
    std::optional<quint32> doseRate(std::size_t i) const {
        if (!(flags_[i] & kHasRate))
            return std::nullopt;
        return rate_.at(i);
    }
    std::optional<quint32> dose(std::size_t i) const {
        if (!(flags_[i] & kHasDose))
            return std::nullopt;
        return dose_.at(i);
    }
    Outcome outcome(std::size_t i) const { return Outcome(flags_[i] & kOutcomeMask); }
    // The first reading at or after the time.
    std::size_t lowerBound(std::int64_t utcSeconds) const;
    std::size_t skippedLines() const { return skipped_; }
    // Bytes the columns hold, spare capacity included.
    std::size_t bytesHeld() const;

    // The readings of [first, last) as history lines with a header, outcomes merged.
    QByteArray csv(std::size_t first, std::size_t last) const;
    // The same lines without the header, appended to `out`.
    void appendCsvLines(QByteArray& out, std::size_t first, std::size_t last) const;

private:
    static constexpr std::uint8_t kOutcomeMask = 0x07;
    static constexpr std::uint8_t kHasRate = 0x08;
    static constexpr std::uint8_t kHasDose = 0x10;

    struct PendingOutcome {
        std::int64_t utcSeconds;
        Outcome outcome;
    };

    bool readFiles(const QStringList& names, const std::atomic_bool* cancel);
    // The whole lines from `offset` to `limit` (-1: the file's end); offset moves past them.
    void readFile(const QString& path, qint64& offset, const std::atomic_bool* cancel,
                  qint64 limit = -1);
    void add(const HistoryLine& line);
    bool settle(std::int64_t utcSeconds, Outcome outcome);
    void join(std::vector<HistoryStore>& parts, std::size_t threads);
    void reserve(std::size_t n);
    void grow();
    void sortIfNeeded();
    bool wanted(QDate month) const;

    QString folder_;
    QDate firstMonth_, lastMonth_;
    std::map<QString, qint64> readUpTo_; // per file name: bytes taken, up to the last newline
    PackedColumn utc_{true};
    PackedColumn cpm_;
    PackedColumn rate_;
    PackedColumn dose_{true};
    std::vector<std::uint8_t> flags_;
    std::vector<PendingOutcome> pending_; // outcomes whose reading another part holds
    std::size_t skipped_ = 0;
    bool unsorted_ = false;
    bool changed_ = false;
};
