#include "service/history/historystore.h"
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QThread>
#include <algorithm>
#include <array>
#include <cstring>
#include <numeric>
#include <thread>

void PackedColumn::push(quint32 value) {
    const std::size_t i = low_.size();
    if (relative_ && i % kBlock == 0)
        base_.push_back(value);
    const quint32 base = relative_ ? base_[i / kBlock] : 0;
    if (value >= base && value - base < kWide) {
        low_.push_back(std::uint16_t(value - base));
    } else {
        low_.push_back(kWide);
        wide_[std::uint32_t(i)] = value;
    }
}

void PackedColumn::resizeFor(std::size_t n) {
    low_.resize(n);
    if (relative_)
        base_.resize((n + kBlock - 1) / kBlock);
}

void PackedColumn::takeBases(const PackedColumn& part, std::size_t at) {
    if (!relative_)
        return;
    for (std::size_t b = (at + kBlock - 1) / kBlock; b * kBlock < at + part.size(); ++b)
        base_[b] = part.at(b * kBlock - at);
}

void PackedColumn::place(const PackedColumn& part, std::size_t at, WideValues& wide) {
    for (std::size_t i = 0; i < part.size(); ++i) {
        const quint32 value = part.at(i);
        const std::size_t to = at + i;
        const quint32 base = relative_ ? base_[to / kBlock] : 0;
        if (value >= base && value - base < kWide) {
            low_[to] = std::uint16_t(value - base);
        } else {
            low_[to] = kWide;
            wide.emplace_back(std::uint32_t(to), value);
        }
    }
}

void PackedColumn::addWide(const WideValues& wide) {
    for (const auto& [i, value] : wide)
        wide_[i] = value;
}

void PackedColumn::reserve(std::size_t n) {
    low_.reserve(n);
    if (relative_)
        base_.reserve(n / kBlock + 1);
}

void PackedColumn::clear() {
    low_ = {};
    base_ = {};
    wide_ = {};
}

std::size_t PackedColumn::bytesHeld() const {
    // A node of the side map: key, value, next pointer, and the bucket's pointer.
    return low_.capacity() * sizeof(std::uint16_t) + base_.capacity() * sizeof(quint32) +
           wide_.size() * 32 + wide_.bucket_count() * sizeof(void*);
}

namespace {

constexpr std::int64_t kLatest = 0xffffffffLL; // the times the column can hold

// "2026-12-20T07:20:49Z,2026-12-20 08:20:49" as the writer's lines have it, without the
// time-zone machinery per line: the local offset is looked up once a quarter of an hour,
// the steps at which zones change their offset.
class TimesText {
public:
    void append(QByteArray& out, std::int64_t utc) {
        if (utc < slotFrom_ || utc >= slotFrom_ + 900) {
            slotFrom_ = utc - utc % 900;
            offset_ = QDateTime::fromSecsSinceEpoch(utc, Qt::UTC).toLocalTime().offsetFromUtc();
        }
        civil(out, utc, 'T');
        out += "Z,";
        civil(out, utc + offset_, ' ');
    }

private:
    static void two(char* p, int v) {
        p[0] = char('0' + v / 10);
        p[1] = char('0' + v % 10);
    }
    static void civil(QByteArray& out, std::int64_t t, char between) {
        std::int64_t days = t >= 0 ? t / 86400 : (t - 86399) / 86400;
        const std::int64_t s = t - days * 86400;
        // Civil from days, after H. Hinnant.
        days += 719468;
        const std::int64_t era = (days >= 0 ? days : days - 146096) / 146097;
        const std::int64_t doe = days - era * 146097;
        const std::int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
        const std::int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
        const std::int64_t mp = (5 * doy + 2) / 153;
        const int d = int(doy - (153 * mp + 2) / 5 + 1), m = int(mp < 10 ? mp + 3 : mp - 9);
        const int y = int(yoe + era * 400 + (m <= 2));
        char text[19] = {};
        two(text, y / 100 % 100);
        two(text + 2, y % 100);
        text[4] = '-';
        two(text + 5, m);
        text[7] = '-';
        two(text + 8, d);
        text[10] = between;
        two(text + 11, int(s / 3600));
        text[13] = ':';
        two(text + 14, int(s / 60 % 60));
        text[16] = ':';
        two(text + 17, int(s % 60));
        out.append(text, 19);
    }

    std::int64_t slotFrom_ = -1;
    std::int64_t offset_ = 0;
};

void appendCenti(QByteArray& out, std::optional<quint32> value) {
    if (!value)
        return;
    out += QByteArray::number(*value / 100);
    out += '.';
    out += char('0' + *value % 100 / 10);
    out += char('0' + *value % 10);
}

// step(0) … step(count - 1) on `threads` threads, this one among them.
void sideBySide(std::size_t count, std::size_t threads,
                const std::function<void(std::size_t)>& step) {
    std::atomic_size_t next{0};
    const auto work = [&] {
        for (std::size_t i; (i = next++) < count;)
            step(i);
    };
    // Qt's threads, not std::thread: the steps use Qt's files, and a thread Qt did not start
    // crashed the Windows build at its end (seen under wine).
    std::vector<std::unique_ptr<QThread>> pool;
    for (std::size_t t = 1; t < threads; ++t) {
        pool.emplace_back(QThread::create(work));
        pool.back()->start();
    }
    work();
    for (const std::unique_ptr<QThread>& t : pool)
        t->wait();
}

} // namespace

QDate utcMonthOf(std::int64_t utcSeconds) {
    const QDate d = QDateTime::fromSecsSinceEpoch(utcSeconds, Qt::UTC).date();
    return QDate(d.year(), d.month(), 1);
}

HistoryStore::HistoryStore(QString folder) : folder_(std::move(folder)) {}

void HistoryStore::setFolder(const QString& folder) {
    folder_ = folder;
    readUpTo_.clear();
    utc_.clear();
    cpm_.clear();
    rate_.clear();
    dose_.clear();
    flags_ = {};
    pending_ = {};
    skipped_ = 0;
}

void HistoryStore::setMonths(QDate first, QDate last) {
    if (first == firstMonth_ && last == lastMonth_)
        return;
    firstMonth_ = first;
    lastMonth_ = last;
    setFolder(folder_);
}

bool HistoryStore::wanted(QDate month) const {
    return (!firstMonth_.isValid() || month >= firstMonth_) &&
           (!lastMonth_.isValid() || month <= lastMonth_);
}

std::size_t HistoryStore::lowerBound(std::int64_t utcSeconds) const {
    if (utcSeconds <= 0)
        return 0;
    if (utcSeconds > kLatest)
        return size();
    std::size_t lo = 0, hi = size();
    while (lo < hi) {
        const std::size_t mid = lo + (hi - lo) / 2;
        if (utc_.at(mid) < utcSeconds)
            lo = mid + 1;
        else
            hi = mid;
    }
    return lo;
}

std::size_t HistoryStore::bytesHeld() const {
    return utc_.bytesHeld() + cpm_.bytesHeld() + rate_.bytesHeld() + dose_.bytesHeld() +
           flags_.capacity();
}

bool HistoryStore::refresh(const std::atomic_bool* cancel) {
    if (folder_.isEmpty())
        return false;
    changed_ = false;
    QStringList names;
    // No name filter: Qt matches one through QRegularExpression, whose per-thread JIT stack the
    // mingw runtime frees before that stack's destructor runs at the end of a worker thread.
    // The destructor then faults inside the thread's exit on Windows, which leaves a lock of
    // the runtime held, and the program never ends. historyFileMonth is the filter.
    for (const QString& name : QDir(folder_).entryList(QDir::Files, QDir::Name))
        if (const auto month = historyFileMonth(name); month && wanted(*month))
            names << name;
    return readFiles(names, cancel);
}

bool HistoryStore::refreshRecent() {
    if (folder_.isEmpty())
        return false;
    changed_ = false;
    const QDate now = utcMonthOf(QDateTime::currentSecsSinceEpoch());
    QStringList names;
    for (const QDate month : {now.addMonths(-1), now}) {
        const QString name = historyFileName(month);
        const auto known = readUpTo_.find(name);
        // A stat, so that nothing is opened or read while nothing was written.
        const QFileInfo info(QDir(folder_).filePath(name));
        if (wanted(month) && info.isFile() &&
            (known == readUpTo_.end() || known->second != info.size()))
            names << name;
    }
    return readFiles(names, nullptr);
}

bool HistoryStore::readFiles(const QStringList& names, const std::atomic_bool* cancel) {
    // Months in order, so the readings come sorted; a file seen before is read on from where
    // its last whole line ended. A large read goes in parts of a few megabytes, each ending at
    // a line's end, read side by side and joined in the files' order; the last part of a file
    // says how far the file was taken.
    struct Task {
        qsizetype name;
        qint64 from, to; // to: -1 for the file's end
    };
    constexpr qint64 kPart = 4 << 20;
    std::vector<Task> tasks;
    for (qsizetype n = 0; n < names.size(); ++n) {
        const qint64 start = readUpTo_[names[n]];
        QFile file(QDir(folder_).filePath(names[n]));
        const qint64 size = file.open(QIODevice::ReadOnly) ? file.size() : 0;
        qint64 from = start;
        for (qint64 at = start + kPart; size > start && at + kPart < size; at += kPart) {
            file.seek(at);
            const QByteArray near = file.read(4096);
            const qsizetype nl = near.indexOf('\n');
            if (nl < 0 || at + nl + 1 <= from)
                continue;
            tasks.push_back({n, from, at + nl + 1});
            from = at + nl + 1;
        }
        tasks.push_back({n, from, -1});
    }
    if (tasks.size() <= 1) {
        for (const QString& name : names)
            readFile(QDir(folder_).filePath(name), readUpTo_[name], cancel);
    } else {
        std::vector<HistoryStore> parts(tasks.size());
        std::vector<qint64> offsets;
        for (const Task& task : tasks)
            offsets.push_back(task.from);
        const std::size_t threads = std::min<std::size_t>(
            {parts.size(), std::max(1u, std::thread::hardware_concurrency()), 8});
        sideBySide(parts.size(), threads, [&](std::size_t i) {
            parts[i].readFile(QDir(folder_).filePath(names[tasks[i].name]), offsets[i], cancel,
                              tasks[i].to);
        });
        join(parts, threads);
        for (std::size_t i = 0; i < tasks.size(); ++i)
            if (tasks[i].to < 0)
                readUpTo_[names[tasks[i].name]] = offsets[i];
    }
    sortIfNeeded();
    return changed_;
}

// The parts after the readings held, in their order, their values placed side by side.
void HistoryStore::join(std::vector<HistoryStore>& parts, std::size_t threads) {
    std::vector<std::size_t> at;
    std::size_t total = size();
    std::int64_t latest = empty() ? -1 : utcSeconds(size() - 1);
    for (const HistoryStore& part : parts) {
        if (!part.empty()) {
            if (part.utcSeconds(0) < latest)
                unsorted_ = true; // a month file holds readings of another month
            latest = part.utcSeconds(part.size() - 1);
        }
        at.push_back(total);
        total += part.size();
        unsorted_ = unsorted_ || part.unsorted_;
        changed_ = changed_ || part.changed_;
        skipped_ += part.skipped_;
    }
    PackedColumn* columns[] = {&utc_, &cpm_, &rate_, &dose_};
    for (PackedColumn* column : columns)
        column->resizeFor(total);
    flags_.resize(total);
    const auto side = [&](const std::function<void(std::size_t)>& step) {
        sideBySide(parts.size(), threads, step);
    };
    side([&](std::size_t i) {
        utc_.takeBases(parts[i].utc_, at[i]);
        dose_.takeBases(parts[i].dose_, at[i]);
    });
    std::vector<std::array<PackedColumn::WideValues, 4>> wide(parts.size());
    side([&](std::size_t i) {
        HistoryStore& part = parts[i];
        utc_.place(part.utc_, at[i], wide[i][0]);
        cpm_.place(part.cpm_, at[i], wide[i][1]);
        rate_.place(part.rate_, at[i], wide[i][2]);
        dose_.place(part.dose_, at[i], wide[i][3]);
        std::copy(part.flags_.begin(), part.flags_.end(), flags_.begin() + std::ptrdiff_t(at[i]));
        std::vector<PendingOutcome> pending = std::move(part.pending_);
        part = HistoryStore();
        part.pending_ = std::move(pending);
    });
    for (const auto& values : wide)
        for (int c = 0; c < 4; ++c)
            columns[c]->addWide(values[std::size_t(c)]);
    // Outcomes whose reading came in an earlier part (or an earlier read): found by time.
    for (const HistoryStore& part : parts)
        for (const PendingOutcome& o : part.pending_) {
            if (unsorted_) {
                changed_ = settle(o.utcSeconds, o.outcome) || changed_;
                continue;
            }
            for (std::size_t i = lowerBound(o.utcSeconds + 1);
                 i > 0 && utcSeconds(i - 1) == o.utcSeconds; --i)
                if (outcome(i - 1) == Outcome::Submitted) {
                    flags_[i - 1] =
                        std::uint8_t((flags_[i - 1] & ~kOutcomeMask) | std::uint8_t(o.outcome));
                    changed_ = true;
                    break;
                }
        }
}

void HistoryStore::readFile(const QString& path, qint64& offset, const std::atomic_bool* cancel,
                            qint64 limit) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return;
    const qint64 total = limit < 0 ? file.size() : std::min(limit, file.size());
    if (limit < 0 && total < offset)
        offset = 0; // replaced by a shorter file: read it again
    if (total <= offset)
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
    // A first guess of the number of readings (a line of its own and an outcome line each),
    // so the columns grow once for a whole file.
    const std::size_t expected = size() + std::size_t((end - data) / 100) + 1;
    if (utc_.capacity() < expected)
        reserve(expected);
    const char* p = data;
    HistoryLine line;
    for (int n = 0; p < end; ++n) {
        if ((n & 0xfff) == 0 && cancel && cancel->load(std::memory_order_relaxed))
            break;
        const char* nl = static_cast<const char*>(std::memchr(p, '\n', size_t(end - p)));
        if (!nl)
            break; // the line being written: taken once it is whole
        if (parseHistoryLine(p, nl, line) && line.utcSeconds >= 0 && line.utcSeconds <= kLatest) {
            if (!line.isOutcomeOnly)
                add(line);
            else if (!settle(line.utcSeconds, line.outcome))
                pending_.push_back({line.utcSeconds, line.outcome});
        } else if (nl != p && std::strncmp(p, "UTC,", 4) != 0) {
            ++skipped_;
        }
        p = nl + 1;
    }
    offset += p - data;
    if (mapped)
        file.unmap(mapped);
}

void HistoryStore::reserve(std::size_t n) {
    utc_.reserve(n);
    cpm_.reserve(n);
    rate_.reserve(n);
    dose_.reserve(n);
    flags_.reserve(n);
}

void HistoryStore::grow() {
    if (utc_.size() < utc_.capacity())
        return;
    // A thirty-second more at a time: years of appends keep the spare capacity small.
    reserve(utc_.capacity() + std::max<std::size_t>(utc_.capacity() / 32, 1024));
}

void HistoryStore::add(const HistoryLine& line) {
    grow();
    if (!empty() && line.utcSeconds < utcSeconds(size() - 1))
        unsorted_ = true; // the clock was set back
    changed_ = true;
    utc_.push(quint32(line.utcSeconds));
    cpm_.push(quint32(line.cpm));
    rate_.push(line.doseRate.value_or(0));
    dose_.push(line.dose.value_or(0));
    flags_.push_back(std::uint8_t(std::uint8_t(line.outcome) | (line.doseRate ? kHasRate : 0) |
                                  (line.dose ? kHasDose : 0)));
}

// The latest reading of that second that still awaits its answer.
bool HistoryStore::settle(std::int64_t utcSeconds, Outcome result) {
    for (std::size_t i = size(); i-- > 0;) {
        const std::int64_t t = this->utcSeconds(i);
        if (t == utcSeconds && outcome(i) == Outcome::Submitted) {
            flags_[i] = std::uint8_t((flags_[i] & ~kOutcomeMask) | std::uint8_t(result));
            changed_ = true;
            return true;
        }
        if (!unsorted_ && t < utcSeconds)
            return false;
    }
    return false;
}

void HistoryStore::sortIfNeeded() {
    if (!unsorted_)
        return;
    unsorted_ = false;
    std::vector<std::uint32_t> order(size());
    std::iota(order.begin(), order.end(), 0u);
    std::stable_sort(order.begin(), order.end(),
                     [this](std::uint32_t a, std::uint32_t b) { return utc_.at(a) < utc_.at(b); });
    HistoryStore sorted;
    sorted.reserve(order.size());
    for (const std::uint32_t i : order) {
        sorted.utc_.push(utc_.at(i));
        sorted.cpm_.push(cpm_.at(i));
        sorted.rate_.push(rate_.at(i));
        sorted.dose_.push(dose_.at(i));
        sorted.flags_.push_back(flags_[i]);
    }
    std::swap(utc_, sorted.utc_);
    std::swap(cpm_, sorted.cpm_);
    std::swap(rate_, sorted.rate_);
    std::swap(dose_, sorted.dose_);
    flags_.swap(sorted.flags_);
}

QByteArray HistoryStore::csv(std::size_t first, std::size_t last) const {
    QByteArray out = kHistoryHeader;
    appendCsvLines(out, first, last);
    return out;
}

void HistoryStore::appendCsvLines(QByteArray& out, std::size_t first, std::size_t last) const {
    last = std::min(last, size());
    TimesText times;
    for (std::size_t i = first; i < last; ++i) {
        times.append(out, utcSeconds(i));
        out += ',';
        out += QByteArray::number(cpm(i));
        out += ',';
        appendCenti(out, doseRate(i));
        out += ',';
        appendCenti(out, dose(i));
        out += ',';
        out += outcomeText(outcome(i));
        out += '\n';
    }
}
