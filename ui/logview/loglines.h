#pragma once
#include <QString>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

// The log's text, held compactly: a log that runs for months holds millions of lines, and a
// text document spends about a kilobyte on each. Lines are kept as UTF-8 back to back in large
// chunks, each found through one 8-byte handle. A changed line is written anew at the end and
// its old bytes are reclaimed once they make up a good part of the store.
// There is always at least one line; an empty store is one empty line, as in a text editor.
class LogLines {
public:
    LogLines();

    qsizetype count() const { return static_cast<qsizetype>(handles_.size()); }
    QString line(qsizetype index) const;
    qsizetype lineLength(qsizetype index) const; // in UTF-16 units, as QString counts
    // UTF-16 units of all lines, the line breaks between them not counted.
    qint64 characters() const { return characters_; }
    // The longest line ever held, in UTF-16 units; used for the horizontal extent.
    qsizetype longest() const { return longest_; }
    // Bytes the store has taken from the heap.
    size_t bytesHeld() const;

    void append(const QString& text);
    void replace(qsizetype index, const QString& text);
    // Puts lines in front of line index (index == count() appends).
    void insert(qsizetype index, const std::vector<QString>& lines);
    // Removes n lines from index on; the last line left is kept so at least one remains.
    void remove(qsizetype index, qsizetype n);
    void clear();

    QString toPlainText() const;

private:
    struct Span {
        const char* data;
        size_t size;
    };
    static Span readSpan(const char* at);
    Span span(qsizetype index) const;
    uint64_t store(const char* data, size_t size);
    uint64_t store(const QString& text, qsizetype* length);
    void forget(qsizetype index); // counts a line's bytes as old before it is replaced or removed
    void reclaimIfWasteful();
    void releaseLeadingChunks();

    std::vector<std::unique_ptr<char[]>> chunks_;
    std::vector<size_t> chunkSizes_;
    size_t filling_ = SIZE_MAX; // the chunk new lines go into; long lines get chunks of their own
    size_t fillingUsed_ = 0;
    std::vector<uint64_t> handles_; // chunk index << 32 | offset of the length prefix
    size_t liveBytes_ = 0;          // bytes of lines still held, prefixes included
    size_t deadBytes_ = 0;          // bytes of lines since replaced or removed
    qint64 characters_ = 0;
    qsizetype longest_ = 0;
};
