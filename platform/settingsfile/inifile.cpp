#include "platform/settingsfile/inifile.h"
#include "platform/settingsfile/inifilestore.h"
#include <QCoreApplication>
#include <QDir>
#include <QStringDecoder>
#include <algorithm>
#include <cstring>
#include <limits>
#include <optional>

namespace platform {
namespace {

constexpr qsizetype kMaxValueChars = 2047;

// One line of the file: [begin, end) is its text without the line ending, next is where the
// following line starts.
struct Line {
    qsizetype begin;
    qsizetype end;
    qsizetype next;
};

enum class Kind { Blank, Comment, Section, Key, Other };

struct Parsed {
    Kind kind = Kind::Other;
    qsizetype nameBegin = 0; // section or key name, blanks trimmed: [nameBegin, nameEnd)
    qsizetype nameEnd = 0;
    qsizetype valueBegin = 0; // key lines: where the value starts, after '=' and blanks
};

bool isBlank(char c) {
    return c == ' ' || c == '\t';
}

// The lines of a text one after the other. CR LF, LF and a CR alone (old Mac editors) each
// end a line. The next LF and CR are looked up with memchr and kept, so a file of either kind
// is passed once.
class LineReader {
public:
    explicit LineReader(const QByteArray& text) : data_(text.constData()), size_(text.size()) {}

    bool next(Line& line) {
        if (begin_ >= size_)
            return false;
        if (lf_ < begin_)
            lf_ = find('\n');
        if (cr_ < begin_)
            cr_ = find('\r');
        const qsizetype end = std::min(lf_, cr_);
        qsizetype next = end;
        if (next < size_)
            next += (data_[next] == '\r' && next + 1 < size_ && data_[next + 1] == '\n') ? 2 : 1;
        line = {begin_, end, next};
        begin_ = next;
        return true;
    }

private:
    qsizetype find(char c) const {
        const void* hit = std::memchr(data_ + begin_, c, size_ - begin_);
        return hit ? static_cast<const char*>(hit) - data_ : size_;
    }

    const char* data_;
    qsizetype size_;
    qsizetype begin_ = 0;
    qsizetype lf_ = -1;
    qsizetype cr_ = -1;
};

// Searches only within the line, so a file of long lines without the character stays linear.
qsizetype findInLine(const QByteArray& text, char c, qsizetype from, qsizetype end) {
    const void* hit = from < end ? std::memchr(text.constData() + from, c, end - from) : nullptr;
    return hit ? static_cast<const char*>(hit) - text.constData() : -1;
}

void trim(const QByteArray& text, qsizetype& from, qsizetype& to) {
    while (from < to && isBlank(text[from]))
        ++from;
    while (to > from && isBlank(text[to - 1]))
        --to;
}

QByteArray trimmed(const QByteArray& text, qsizetype from, qsizetype to) {
    trim(text, from, to);
    return text.mid(from, to - from);
}

Parsed classify(const QByteArray& text, const Line& line) {
    qsizetype at = line.begin;
    // A UTF-8 byte order mark belongs to the file, not to its first line.
    if (at == 0 && text.startsWith("\xEF\xBB\xBF"))
        at = 3;
    while (at < line.end && isBlank(text[at]))
        ++at;
    Parsed p;
    if (at >= line.end) {
        p.kind = Kind::Blank;
    } else if (text[at] == ';' || text[at] == '#') {
        p.kind = Kind::Comment;
    } else if (const qsizetype close =
                   text[at] == '[' ? findInLine(text, ']', at + 1, line.end) : -1;
               close >= 0) {
        p.kind = Kind::Section;
        p.nameBegin = at + 1;
        p.nameEnd = close;
        trim(text, p.nameBegin, p.nameEnd);
    } else {
        const qsizetype eq = findInLine(text, '=', at, line.end);
        if (eq >= 0) {
            p.kind = Kind::Key;
            p.nameBegin = at;
            p.nameEnd = eq;
            trim(text, p.nameBegin, p.nameEnd);
            p.valueBegin = eq + 1;
            while (p.valueBegin < line.end && isBlank(text[p.valueBegin]))
                ++p.valueBegin; // a write keeps the blanks after '='
        }
    }
    return p;
}

bool isAscii(const char* data, qsizetype size) {
    for (qsizetype i = 0; i < size; ++i)
        if (static_cast<unsigned char>(data[i]) >= 0x80)
            return false;
    return true;
}

// Text as the file holds it. A file written on Windows is in its ANSI code page; bytes that are
// not UTF-8 are read as Windows-1252 here, so "J\xF6rg" shows as "Jörg" and not as a
// replacement character that a write would then store for good.
QString decodeText(const QByteArray& bytes) {
#ifdef Q_OS_WIN
    return QString::fromLocal8Bit(bytes);
#else
    // Windows-1252's characters for 0x80..0x9F (Latin-1 has control codes there); 0 = unassigned.
    static constexpr char16_t kCp1252High[32] = {
        0x20AC, 0,      0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
        0x2039, 0x0152, 0,      0x017D, 0,      0,      0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
        0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0,      0x017E, 0x0178};
    if (isAscii(bytes.constData(), bytes.size()))
        return QString::fromLatin1(bytes);
    QStringDecoder utf8(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    QString text = utf8.decode(bytes);
    if (!utf8.hasError())
        return text;
    text.resize(bytes.size());
    for (qsizetype i = 0; i < bytes.size(); ++i) {
        const auto b = static_cast<unsigned char>(bytes[i]);
        const char16_t high = b >= 0x80 && b < 0xA0 ? kCp1252High[b - 0x80] : 0;
        text[i] = QChar(high ? high : char16_t(b));
    }
    return text;
#endif
}

// A name looked for; ASCII names (all of the program's) compare without decoding each line.
struct Wanted {
    explicit Wanted(const QString& name)
        : text(name), latin1(name.toLatin1()),
          ascii(isAscii(latin1.constData(), latin1.size()) && QString::fromLatin1(latin1) == name) {
    }
    QString text;
    QByteArray latin1;
    bool ascii;
};

bool sameName(const QByteArray& text, qsizetype begin, qsizetype end, const Wanted& wanted) {
    const char* name = text.constData() + begin;
    const qsizetype size = end - begin;
    if (wanted.ascii && isAscii(name, size))
        return size == wanted.latin1.size() &&
               qstrnicmp(name, size, wanted.latin1.constData(), size) == 0;
    return decodeText(QByteArray(name, size)).compare(wanted.text, Qt::CaseInsensitive) == 0;
}

// Where a key stands in the text. The first section of a name counts and, within it, the first
// line of a key; later duplicates are left alone by reads and writes.
struct Place {
    bool section = false; // the section was found
    bool key = false;     // the key was found in it
    Line keyLine{};       // the key's line
    Line lastContent{};   // the section's last line that is neither blank nor comment
    qsizetype valueBegin = 0;
};

// Outside the section looked for, only section lines matter: a line that does not begin with
// '[' after blanks is passed without being taken apart.
bool maybeSection(const QByteArray& text, const Line& line) {
    qsizetype at = line.begin;
    if (at == 0 && text.startsWith("\xEF\xBB\xBF"))
        at = 3;
    while (at < line.end && isBlank(text[at]))
        ++at;
    return at < line.end && text[at] == '[';
}

Place locate(const QByteArray& text, const QString& sectionName, const QString& keyName) {
    const Wanted section(sectionName);
    const Wanted key(keyName);
    Place place;
    LineReader reader(text);
    bool inside = false;
    for (Line line{}; reader.next(line);) {
        if (!inside && !maybeSection(text, line))
            continue;
        const Parsed p = classify(text, line);
        if (p.kind == Kind::Section) {
            if (inside)
                break;
            if (sameName(text, p.nameBegin, p.nameEnd, section)) {
                inside = true;
                place.section = true;
                place.lastContent = line;
            }
            continue;
        }
        if (!inside || p.kind == Kind::Blank || p.kind == Kind::Comment)
            continue;
        place.lastContent = line;
        if (p.kind == Kind::Key && !place.key && sameName(text, p.nameBegin, p.nameEnd, key)) {
            place.key = true;
            place.keyLine = line;
            place.valueBegin = p.valueBegin;
        }
    }
    return place;
}

// The file's own line ending: that of its first line; the system's for a file of one line or
// none (CR LF on Windows, as its INI files have).
QByteArray lineEnding(const QByteArray& text) {
    for (qsizetype i = 0; i < text.size(); ++i) {
        if (text[i] == '\n')
            return QByteArrayLiteral("\n");
        if (text[i] == '\r')
            return i + 1 < text.size() && text[i + 1] == '\n' ? QByteArrayLiteral("\r\n")
                                                              : QByteArrayLiteral("\r");
    }
#ifdef Q_OS_WIN
    return QByteArrayLiteral("\r\n");
#else
    return QByteArrayLiteral("\n");
#endif
}

// The bytes a value is written as. A line break cannot stand inside an INI value (what
// follows it would become lines of its own), so breaks are left out: the file then holds the
// same text as the field, which leaves them out too (settings::withoutLineBreaks).
QByteArray encodeText(const QString& value) {
    QString line = value;
    line.remove(QLatin1Char('\r'));
    line.remove(QLatin1Char('\n'));
    return line.toLocal8Bit();
}

QByteArray read(const QString& path) {
    QByteArray text;
    inifilestore::readAll(path, text);
    return text;
}

std::optional<std::int32_t> parseInteger(const QString& text) {
    qsizetype at = 0;
    while (at < text.size() && (text[at] == u' ' || text[at] == u'\t'))
        ++at;
    bool negative = false;
    if (at < text.size() && (text[at] == u'+' || text[at] == u'-'))
        negative = text[at++] == u'-';
    int base = 10;
    if (text.mid(at, 1) == u"$") {
        base = 16;
        at += 1;
    } else if (text.mid(at, 2) == u"0x" || text.mid(at, 2) == u"0X") {
        base = 16;
        at += 2;
    }
    if (at >= text.size())
        return std::nullopt;
    const std::int64_t limit = negative ? -std::int64_t(std::numeric_limits<std::int32_t>::min())
                                        : std::numeric_limits<std::int32_t>::max();
    const auto digitOf = [base](QChar c) -> int {
        const char16_t u = c.unicode();
        if (u >= u'0' && u <= u'9')
            return u - u'0';
        if (base == 16 && u >= u'a' && u <= u'f')
            return u - u'a' + 10;
        if (base == 16 && u >= u'A' && u <= u'F')
            return u - u'A' + 10;
        return -1;
    };
    std::int64_t magnitude = 0;
    for (; at < text.size(); ++at) {
        const int digit = digitOf(text[at]);
        if (digit < 0)
            return std::nullopt;
        magnitude = magnitude * base + digit;
        if (magnitude > limit)
            return std::nullopt;
    }
    return static_cast<std::int32_t>(negative ? -magnitude : magnitude);
}

} // namespace

IniFile::IniFile(const QString& path) : path_(path) {}

QString IniFile::defaultPath() {
    // In the system's own form (backslashes on Windows), as the write error shows it.
    return QDir::toNativeSeparators(QCoreApplication::applicationDirPath() +
                                    QStringLiteral("/config.cfg"));
}

QString IniFile::readString(const QString& section, const QString& key, const QString& def) const {
    const QByteArray text = read(path_);
    const Place place = locate(text, section, key);
    if (!place.key)
        return def;
    const Line& line = place.keyLine;
    QString value = decodeText(trimmed(text, place.valueBegin, line.end));
    if (value.size() > kMaxValueChars) {
        qsizetype cut = kMaxValueChars;
        if (value[cut - 1].isHighSurrogate())
            --cut; // never leave half a character behind
        value.truncate(cut);
    }
    return value;
}

void IniFile::writeString(const QString& section, const QString& key, const QString& value) {
    // Read, change and replace under one lock: another copy's write between our read and our
    // replace would otherwise be lost.
    const inifilestore::UpdateLock lock(path_);
    QByteArray text;
    if (inifilestore::readAll(path_, text) == inifilestore::ReadOutcome::Unreadable)
        throw SettingsWriteError(path_); // what cannot be read cannot be kept
    const Place place = locate(text, section, key);
    const QByteArray eol = lineEnding(text);
    QByteArray bytes = encodeText(value);
    if (place.key) {
        const Line& line = place.keyLine;
        const QByteArray stored = trimmed(text, place.valueBegin, line.end);
        // The same text stays in the bytes it was stored in (Windows-1252, say): only a
        // changed value is written in this program's encoding.
        if (stored != bytes && decodeText(stored) == QString::fromLocal8Bit(bytes))
            bytes = stored;
        text.replace(place.valueBegin, line.end - place.valueBegin, bytes);
    } else {
        QByteArray insert;
        qsizetype at = text.size();
        if (place.section)
            at = place.lastContent.next;
        else
            insert = '[' + section.toLocal8Bit() + ']' + eol;
        insert += key.toLocal8Bit() + '=' + bytes + eol;
        // The line we add after gets a line ending if the file's last line had none.
        if (at == text.size() && !text.isEmpty() && !text.endsWith('\n') && !text.endsWith('\r'))
            insert.prepend(eol);
        text.insert(at, insert);
    }
    inifilestore::replaceAll(path_, text);
}

std::int32_t IniFile::readInteger(const QString& section, const QString& key,
                                  std::int32_t def) const {
    return parseInteger(readString(section, key, QString())).value_or(def);
}

void IniFile::writeInteger(const QString& section, const QString& key, std::int32_t value) {
    writeString(section, key, QString::number(value));
}

// Every write has already reached the disk before it returned; nothing is held.
void IniFile::updateFile() {}

} // namespace platform
