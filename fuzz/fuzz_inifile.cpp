// Arbitrary bytes as the settings file: every read succeeds, and a write changes the one line
// of its key (or adds it) while every other byte of the file stays as it was.
#include "platform/settingsfile/inifile.h"
#include <QByteArray>
#include <QDir>
#include <QFile>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <unistd.h>

namespace {

const char* const kKeys[] = {"PORT", "user", "pwd", "interval", "Port", "USER", "x y", ""};
const char* const kSections[] = {"MAIN", "main", "OTHER", ""};

QString folder() {
    static const QString folder = [] {
        QByteArray base =
            QDir("/dev/shm").exists() ? "/dev/shm/fuzz_inifile.XXXXXX" : "/tmp/fuzz_inifile.XXXXXX";
        if (!mkdtemp(base.data()))
            std::abort();
        return QString::fromLocal8Bit(base);
    }();
    return folder;
}

[[noreturn]] void fail(const char* what, const QByteArray& before, const QByteArray& after) {
    std::fprintf(stderr, "%s\nbefore: %s\nafter:  %s\n", what, before.toHex().constData(),
                 after.toHex().constData());
    std::abort();
}

QByteArray readBack(const QString& path) {
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        std::abort();
    return f.readAll();
}

// What the file reader gives back for a written value: one line, blanks trimmed, at most
// 2047 characters.
QString expected(const QString& value) {
    QByteArray bytes = value.toLocal8Bit();
    for (char stop : {'\n', '\r'}) {
        const qsizetype at = bytes.indexOf(stop);
        if (at >= 0)
            bytes.truncate(at);
    }
    qsizetype from = 0, to = bytes.size();
    while (from < to && (bytes[from] == ' ' || bytes[from] == '\t'))
        ++from;
    while (to > from && (bytes[to - 1] == ' ' || bytes[to - 1] == '\t'))
        --to;
    QString text = QString::fromLocal8Bit(bytes.mid(from, to - from));
    if (text.size() > 2047)
        text.truncate(text[2046].isHighSurrogate() ? 2046 : 2047);
    return text;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 3)
        return 0;
    const QString section = QString::fromLatin1(kSections[data[0] % 4]);
    const QString key = QString::fromLatin1(kKeys[data[1] % 8]);
    const std::size_t valueLength = std::min<std::size_t>(data[2], size - 3);
    const QString value =
        QString::fromLatin1(reinterpret_cast<const char*>(data) + 3, qsizetype(valueLength));
    const QByteArray before(reinterpret_cast<const char*>(data) + 3 + valueLength,
                            qsizetype(size - 3 - valueLength));

    const QString path = folder() + QStringLiteral("/config.cfg");
    {
        QFile f(path);
        if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate) || f.write(before) != before.size())
            std::abort();
    }
    platform::IniFile ini(path);
    for (const char* k : kKeys) {
        (void)ini.readString(section, QString::fromLatin1(k), QStringLiteral("<default>"));
        (void)ini.readInteger(section, QString::fromLatin1(k), 30);
    }

    ini.writeString(section, key, value);
    const QByteArray after = readBack(path);
    // Only one place changed: strip what both share at the front and at the back.
    qsizetype prefix = 0;
    while (prefix < before.size() && prefix < after.size() && before[prefix] == after[prefix])
        ++prefix;
    qsizetype suffix = 0;
    while (suffix < before.size() - prefix && suffix < after.size() - prefix &&
           before[before.size() - 1 - suffix] == after[after.size() - 1 - suffix])
        ++suffix;
    const QByteArray removed = before.mid(prefix, before.size() - prefix - suffix);
    const QByteArray added = after.mid(prefix, after.size() - prefix - suffix);
    if (removed.contains('\n'))
        fail("a write removed more than the value of one line", before, after);
    if (added.count('\n') > 3)
        fail("a write added more than a section line and a key line", before, after);
    if (ini.readString(section, key, QStringLiteral("<default>")) != expected(value))
        fail("the written value does not read back", before, after);

    // A second write of the same key replaces the first in place.
    const std::int32_t number =
        std::int32_t(std::uint32_t(data[0]) << 24 | std::uint32_t(data[1]) << 8 | data[2]);
    ini.writeInteger(section, key, number);
    if (ini.readInteger(section, key, 30) != number)
        fail("the written integer does not read back", after, readBack(path));
    const QByteArray third = readBack(path);
    if (third.count('\n') != after.count('\n') || third.count('\r') > after.count('\r'))
        fail("replacing a value changed the lines around it", after, third);
    return 0;
}
