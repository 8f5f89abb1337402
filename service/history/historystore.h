#pragma once
#include "service/history/historyformat.h"
#include <QString>
#include <cstdint>
#include <map>
#include <optional>
#include <vector>

// The history as it is read: every reading of a folder's month files, in compact columns
// (21 bytes a reading), oldest first. Damaged lines are skipped, the outcome lines merged
// into their readings. refresh() reads only what was appended since the last read.
class HistoryStore {
public:
    explicit HistoryStore(QString folder = {});

    const QString& folder() const { return folder_; }
    void setFolder(const QString& folder); // forgets what was read
    // Reads what is new in the folder; true when readings or outcomes were added.
    bool refresh();

    std::size_t size() const { return utc_.size(); }
    bool empty() const { return utc_.empty(); }
    std::int64_t utcSeconds(std::size_t i) const { return utc_[i]; }
    Count cpm(std::size_t i) const { return cpm_[i]; }
    std::optional<quint32> doseRate(std::size_t i) const;
    std::optional<quint32> dose(std::size_t i) const;
    Outcome outcome(std::size_t i) const { return Outcome(flags_[i] & kOutcomeMask); }
    // The first reading at or after the time.
    std::size_t lowerBound(std::int64_t utcSeconds) const;
    std::size_t skippedLines() const { return skipped_; }
    // Bytes the columns hold, spare capacity included.
    std::size_t bytesHeld() const;

    // The readings of [first, last) as history lines with a header, outcomes merged.
    QByteArray csv(std::size_t first, std::size_t last) const;

private:
    static constexpr std::uint8_t kOutcomeMask = 0x07;
    static constexpr std::uint8_t kHasRate = 0x08;
    static constexpr std::uint8_t kHasDose = 0x10;

    void readFile(const QString& path, qint64& offset);
    void add(const HistoryLine& line);
    void settle(const HistoryLine& line);
    void grow();
    void sortIfNeeded();

    QString folder_;
    std::map<QString, qint64> readUpTo_; // per file name: bytes taken, up to the last newline
    std::vector<std::int64_t> utc_;
    std::vector<Count> cpm_;
    std::vector<quint32> rate_;
    std::vector<quint32> dose_;
    std::vector<std::uint8_t> flags_;
    std::size_t skipped_ = 0;
    bool unsorted_ = false;
    bool changed_ = false;
};
