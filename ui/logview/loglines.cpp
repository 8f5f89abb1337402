#include "ui/logview/loglines.h"
#include <algorithm>
#include <cstring>

namespace {

constexpr size_t kChunkSize = 64 * 1024;
// A line longer than this gets a chunk of its own, so little of a chunk goes unused.
constexpr size_t kOwnChunkFrom = kChunkSize / 4;
// Old bytes are reclaimed once they are a third of the store and no longer small.
constexpr size_t kReclaimFrom = 256 * 1024;

size_t prefixSize(size_t n) {
    size_t bytes = 1;
    while (n >= 0x80) {
        n >>= 7;
        ++bytes;
    }
    return bytes;
}

char* writePrefix(char* at, size_t n) {
    while (n >= 0x80) {
        *at++ = static_cast<char>((n & 0x7f) | 0x80);
        n >>= 7;
    }
    *at++ = static_cast<char>(n);
    return at;
}

// UTF-16 units of well-formed UTF-8: one per sequence, two for the four-byte ones.
qsizetype utf16Length(const char* data, size_t size) {
    qsizetype n = 0;
    for (size_t i = 0; i < size; ++i) {
        const auto b = static_cast<unsigned char>(data[i]);
        if ((b & 0xc0) != 0x80)
            n += b >= 0xf0 ? 2 : 1;
    }
    return n;
}

} // namespace

LogLines::Span LogLines::readSpan(const char* at) {
    size_t size = 0;
    for (int shift = 0;; shift += 7) {
        const auto b = static_cast<unsigned char>(*at++);
        size |= size_t(b & 0x7f) << shift;
        if (!(b & 0x80))
            break;
    }
    return {at, size};
}

LogLines::LogLines() {
    clear();
}

LogLines::Span LogLines::span(qsizetype index) const {
    const uint64_t h = handles_[static_cast<size_t>(index)];
    return readSpan(chunks_[h >> 32].get() + (h & 0xffffffffu));
}

QString LogLines::line(qsizetype index) const {
    const Span s = span(index);
    return QString::fromUtf8(s.data, static_cast<qsizetype>(s.size));
}

qsizetype LogLines::lineLength(qsizetype index) const {
    const Span s = span(index);
    return utf16Length(s.data, s.size);
}

size_t LogLines::bytesHeld() const {
    size_t bytes = handles_.capacity() * sizeof(uint64_t);
    for (size_t size : chunkSizes_)
        bytes += size;
    return bytes;
}

uint64_t LogLines::store(const char* data, size_t size) {
    const size_t need = prefixSize(size) + size;
    size_t chunk;
    size_t offset = 0;
    if (need >= kOwnChunkFrom) {
        chunks_.push_back(std::make_unique<char[]>(need));
        chunkSizes_.push_back(need);
        chunk = chunks_.size() - 1;
    } else {
        if (filling_ == SIZE_MAX || need > kChunkSize - fillingUsed_) {
            chunks_.push_back(std::make_unique<char[]>(kChunkSize));
            chunkSizes_.push_back(kChunkSize);
            filling_ = chunks_.size() - 1;
            fillingUsed_ = 0;
        }
        chunk = filling_;
        offset = fillingUsed_;
        fillingUsed_ += need;
    }
    char* at = writePrefix(chunks_[chunk].get() + offset, size);
    if (size)
        std::memcpy(at, data, size);
    liveBytes_ += need;
    return (uint64_t(chunk) << 32) | offset;
}

uint64_t LogLines::store(const QString& text, qsizetype* length) {
    const QByteArray utf8 = text.toUtf8();
    *length = utf16Length(utf8.constData(), static_cast<size_t>(utf8.size()));
    longest_ = std::max(longest_, *length);
    characters_ += *length;
    return store(utf8.constData(), static_cast<size_t>(utf8.size()));
}

void LogLines::forget(qsizetype index) {
    const Span s = span(index);
    characters_ -= utf16Length(s.data, s.size);
    const size_t bytes = prefixSize(s.size) + s.size;
    liveBytes_ -= bytes;
    deadBytes_ += bytes;
}

void LogLines::append(const QString& text) {
    qsizetype length = 0;
    handles_.push_back(store(text, &length));
}

void LogLines::replace(qsizetype index, const QString& text) {
    forget(index);
    qsizetype length = 0;
    handles_[static_cast<size_t>(index)] = store(text, &length);
    reclaimIfWasteful();
}

void LogLines::insert(qsizetype index, const std::vector<QString>& lines) {
    std::vector<uint64_t> added;
    added.reserve(lines.size());
    for (const QString& text : lines) {
        qsizetype length = 0;
        added.push_back(store(text, &length));
    }
    handles_.insert(handles_.begin() + index, added.begin(), added.end());
}

void LogLines::remove(qsizetype index, qsizetype n) {
    n = std::min(n, count() - index);
    if (n <= 0)
        return;
    if (n == count()) {
        clear();
        return;
    }
    for (qsizetype i = index; i < index + n; ++i)
        forget(i);
    handles_.erase(handles_.begin() + index, handles_.begin() + index + n);
    releaseLeadingChunks();
    reclaimIfWasteful();
}

// Lines leave a bounded log from the front, and lines are stored in order: once no line is
// held in the oldest chunks any more they are let go whole, without copying what is left.
void LogLines::releaseLeadingChunks() {
    uint64_t first = UINT64_MAX;
    for (uint64_t handle : handles_)
        first = std::min(first, handle >> 32);
    if (first == 0 || first == UINT64_MAX)
        return;
    size_t freed = 0;
    for (size_t i = 0; i < first; ++i)
        freed += chunkSizes_[i];
    chunks_.erase(chunks_.begin(), chunks_.begin() + static_cast<ptrdiff_t>(first));
    chunkSizes_.erase(chunkSizes_.begin(), chunkSizes_.begin() + static_cast<ptrdiff_t>(first));
    for (uint64_t& handle : handles_)
        handle -= first << 32;
    if (filling_ != SIZE_MAX)
        filling_ = filling_ >= first ? filling_ - first : SIZE_MAX;
    // The freed chunks held old bytes and unused tails; what is counted old can only shrink.
    deadBytes_ -= std::min(deadBytes_, freed);
}

void LogLines::clear() {
    chunks_.clear();
    chunkSizes_.clear();
    filling_ = SIZE_MAX;
    fillingUsed_ = 0;
    handles_.clear();
    handles_.shrink_to_fit();
    liveBytes_ = deadBytes_ = 0;
    characters_ = 0;
    longest_ = 0;
    append(QString());
}

// Edits write whole lines anew; once the old copies make up a third of the store, every line
// still held is copied into fresh chunks and the old ones are let go.
void LogLines::reclaimIfWasteful() {
    if (deadBytes_ < kReclaimFrom || deadBytes_ * 2 < liveBytes_)
        return;
    std::vector<std::unique_ptr<char[]>> oldChunks;
    oldChunks.swap(chunks_);
    std::vector<size_t> oldSizes;
    oldSizes.swap(chunkSizes_);
    filling_ = SIZE_MAX;
    fillingUsed_ = 0;
    liveBytes_ = deadBytes_ = 0;
    for (uint64_t& handle : handles_) {
        const Span s = readSpan(oldChunks[handle >> 32].get() + (handle & 0xffffffffu));
        handle = store(s.data, s.size);
    }
}

QString LogLines::toPlainText() const {
    QString text;
    text.reserve(static_cast<qsizetype>(characters_ + count() - 1));
    for (qsizetype i = 0; i < count(); ++i) {
        if (i)
            text += QLatin1Char('\n');
        text += line(i);
    }
    return text;
}
