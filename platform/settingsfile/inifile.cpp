#include "platform/settingsfile/inifile.h"
#include "platform/settingsfile/inifilestore.h"
#include <QCoreApplication>
#include <QDir>
#include <QList>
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
    QByteArray name;          // section or key name, blanks trimmed
    qsizetype valueBegin = 0; // key lines: where the value starts, after '=' and blanks
};

bool isBlank(char c) {
    return c == ' ' || c == '\t';
}

QList<Line> splitLines(const QByteArray& text) {
    QList<Line> lines;
    qsizetype begin = 0;
    while (begin < text.size()) {
        const qsizetype lf = text.indexOf('\n', begin);
        if (lf < 0) {
            lines.append({begin, text.size(), text.size()});
            break;
        }
        const qsizetype end = (lf > begin && text[lf - 1] == '\r') ? lf - 1 : lf;
        lines.append({begin, end, lf + 1});
        begin = lf + 1;
    }
    return lines;
}

// Searches only within the line, so a file of long lines without the character stays linear.
qsizetype findInLine(const QByteArray& text, char c, qsizetype from, qsizetype end) {
    const void* hit = from < end ? std::memchr(text.constData() + from, c, end - from) : nullptr;
    return hit ? static_cast<const char*>(hit) - text.constData() : -1;
}

QByteArray trimmed(const QByteArray& text, qsizetype from, qsizetype to) {
    while (from < to && isBlank(text[from]))
        ++from;
    while (to > from && isBlank(text[to - 1]))
        --to;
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
        p.name = trimmed(text, at + 1, close);
    } else {
        const qsizetype eq = findInLine(text, '=', at, line.end);
        if (eq >= 0) {
            p.kind = Kind::Key;
            p.name = trimmed(text, at, eq);
            p.valueBegin = eq + 1;
            while (p.valueBegin < line.end && isBlank(text[p.valueBegin]))
                ++p.valueBegin; // a write keeps the blanks after '='
        }
    }
    return p;
}

bool sameName(const QByteArray& stored, const QString& wanted) {
    return QString::fromLocal8Bit(stored).compare(wanted, Qt::CaseInsensitive) == 0;
}

// Where a key stands in the text. The first section of a name counts and, within it, the first
// line of a key; later duplicates are left alone by reads and writes.
struct Place {
    QList<Line> lines;
    qsizetype section = -1;     // index of the section line
    qsizetype key = -1;         // index of the key line
    qsizetype lastContent = -1; // last line of the section that is neither blank nor comment
    qsizetype valueBegin = 0;
};

Place locate(const QByteArray& text, const QString& section, const QString& key) {
    Place place;
    place.lines = splitLines(text);
    bool inside = false;
    for (qsizetype i = 0; i < place.lines.size(); ++i) {
        const Parsed p = classify(text, place.lines[i]);
        if (p.kind == Kind::Section) {
            if (inside)
                break;
            if (sameName(p.name, section)) {
                inside = true;
                place.section = place.lastContent = i;
            }
            continue;
        }
        if (!inside || p.kind == Kind::Blank || p.kind == Kind::Comment)
            continue;
        place.lastContent = i;
        if (p.kind == Kind::Key && place.key < 0 && sameName(p.name, key)) {
            place.key = i;
            place.valueBegin = p.valueBegin;
        }
    }
    return place;
}

QByteArray lineEnding(const QByteArray& text) {
    const qsizetype lf = text.indexOf('\n');
    if (lf > 0 && text[lf - 1] == '\r')
        return QByteArrayLiteral("\r\n");
    return QByteArrayLiteral("\n");
}

// A line break cannot stand inside an INI value; what follows it would become lines of its own.
QByteArray oneLine(const QString& value) {
    QByteArray bytes = value.toLocal8Bit();
    const qsizetype cut = bytes.indexOf('\n');
    if (cut >= 0)
        bytes.truncate(cut);
    const qsizetype cr = bytes.indexOf('\r');
    if (cr >= 0)
        bytes.truncate(cr);
    return bytes;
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
    if (place.key < 0)
        return def;
    const Line& line = place.lines[place.key];
    QString value = QString::fromLocal8Bit(trimmed(text, place.valueBegin, line.end));
    if (value.size() > kMaxValueChars) {
        qsizetype cut = kMaxValueChars;
        if (value[cut - 1].isHighSurrogate())
            --cut; // never leave half a character behind
        value.truncate(cut);
    }
    return value;
}

void IniFile::writeString(const QString& section, const QString& key, const QString& value) {
    QByteArray text;
    if (inifilestore::readAll(path_, text) == inifilestore::ReadOutcome::Unreadable)
        throw SettingsWriteError(path_); // what cannot be read cannot be kept
    const Place place = locate(text, section, key);
    const QByteArray eol = lineEnding(text);
    const QByteArray bytes = oneLine(value);
    if (place.key >= 0) {
        const Line& line = place.lines[place.key];
        text.replace(place.valueBegin, line.end - place.valueBegin, bytes);
    } else {
        QByteArray insert;
        qsizetype at = text.size();
        if (place.section >= 0)
            at = place.lines[place.lastContent].next;
        else
            insert = '[' + section.toLocal8Bit() + ']' + eol;
        insert += key.toLocal8Bit() + '=' + bytes + eol;
        // The line we add after gets a line ending if the file's last line had none.
        if (at == text.size() && !text.isEmpty() && !text.endsWith('\n'))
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
