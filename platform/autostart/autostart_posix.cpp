#include "platform/autostart/autostart.h"
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>
#include <QString>

namespace platform {
namespace {

QString entryPath() {
    // XDG_CONFIG_HOME counts only as an absolute path; a relative one is ignored, as desktops do.
    QString config = qEnvironmentVariable("XDG_CONFIG_HOME");
    if (config.isEmpty() || !QDir::isAbsolutePath(config))
        config = QDir::homePath() + QStringLiteral("/.config");
    return config + QStringLiteral("/autostart/halvex-radex.desktop");
}

// One argument of Exec in double quotes, with the four characters desktop entries reserve
// inside quotes escaped, and '%' doubled so it is no field code.
QString quotedArgument(const QString& argument) {
    QString quoted = QStringLiteral("\"");
    for (const QChar c : argument) {
        if (c == u'"' || c == u'`' || c == u'$' || c == u'\\')
            quoted += u'\\';
        quoted += c;
        if (c == u'%')
            quoted += u'%';
    }
    return quoted + u'"';
}

// A string value's own escapes, applied on top of Exec's quoting.
QString escapedValue(const QString& value) {
    QString escaped;
    for (const QChar c : value) {
        if (c == u'\\')
            escaped += QStringLiteral("\\\\");
        else if (c == u'\n')
            escaped += QStringLiteral("\\n");
        else if (c == u'\t')
            escaped += QStringLiteral("\\t");
        else if (c == u'\r')
            escaped += QStringLiteral("\\r");
        else
            escaped += c;
    }
    return escaped;
}

QString unescapedValue(const QString& value) {
    QString plain;
    for (qsizetype i = 0; i < value.size(); ++i) {
        if (value[i] != u'\\' || i + 1 == value.size()) {
            plain += value[i];
            continue;
        }
        const QChar next = value[++i];
        plain += next == u's'   ? QChar(u' ')
                 : next == u'n' ? QChar(u'\n')
                 : next == u't' ? QChar(u'\t')
                 : next == u'r' ? QChar(u'\r')
                                : next;
    }
    return plain;
}

// The program an Exec line starts: its first argument, quoted or not.
QString execProgram(const QString& exec) {
    QString program;
    qsizetype i = 0;
    if (exec.startsWith(u'"')) {
        for (i = 1; i < exec.size() && exec[i] != u'"'; ++i) {
            if (exec[i] == u'\\' && i + 1 < exec.size())
                ++i;
            program += exec[i];
        }
    } else {
        program = exec.section(u' ', 0, 0);
    }
    return program.replace(QStringLiteral("%%"), QStringLiteral("%"));
}

// Why no entry starts `program` on every session, or "" when one can. The entry's Exec is read
// by GLib's launcher (GNOME, Xfce, Cinnamon) and by systemd's xdg-autostart generator (sessions
// that systemd manages), and the two differ: a backslash in quotes GLib unescapes as the
// format says, systemd's generator once more (no spelling gives one backslash to both); a
// doubled '%' neither undoes before it looks for the program. A name that is not UTF-8 cannot
// be written at all: the program knows it only with U+FFFD in place of its bytes.
QString unstartable(const QString& program) {
    if (program.contains(QChar::ReplacementCharacter) && !QFileInfo::exists(program))
        return QStringLiteral("the program's folder name is not UTF-8, which a desktop entry "
                              "cannot hold");
    if (program.contains(u'\\'))
        return QStringLiteral("the program's folder name holds a backslash, which desktops read "
                              "in different ways");
    if (program.contains(u'%'))
        return QStringLiteral("the program's folder name holds a percent sign, which desktops do "
                              "not read back");
    return {};
}

QString entryText(const QString& program) {
    const QString exec = QString::fromStdString(autostartCommand(program.toStdString()));
    // Plasma starts phase 2 (applications) after its shell; LXQt holds entries that need a
    // tray until one is there; GNOME starts applications after its shell by itself.
    return QStringLiteral(
               "[Desktop Entry]\n"
               "Type=Application\n"
               "Name=Halvex - Radex ONE\n"
               "Comment=Submit the Radex ONE's count rate from the start of the session\n"
               "Exec=") +
           exec +
           QStringLiteral("\n"
                          "Icon=halvex-radex\n"
                          "Terminal=false\n"
                          "StartupNotify=false\n"
                          "X-GNOME-Autostart-enabled=true\n"
                          "X-KDE-autostart-phase=2\n"
                          "X-LXQt-Need-Tray=true\n");
}

} // namespace

std::string autostartCommand(const std::string& program) {
    return escapedValue(quotedArgument(QString::fromStdString(program)) +
                        QStringLiteral(" --autostart"))
        .toStdString();
}

std::string autostartLocation() {
    return entryPath().toStdString();
}

bool isAutostartEnabled(const std::string& program) {
    if (!unstartable(QString::fromStdString(program)).isEmpty())
        return false; // an entry there may name it, but not every session starts it
    QFile file(entryPath());
    if (!file.open(QIODevice::ReadOnly | QIODevice::Text))
        return false;
    bool inEntry = false;
    bool switchedOff = false;
    QString exec;
    while (!file.atEnd()) {
        const QString line = QString::fromUtf8(file.readLine()).trimmed();
        if (line.startsWith(u'[')) {
            inEntry = line == QStringLiteral("[Desktop Entry]");
            continue;
        }
        if (!inEntry)
            continue;
        const QString key = line.section(u'=', 0, 0).trimmed();
        const QString value = unescapedValue(line.section(u'=', 1).trimmed());
        if (key == QStringLiteral("Exec"))
            exec = value;
        else if ((key == QStringLiteral("Hidden") && value == QStringLiteral("true")) ||
                 (key == QStringLiteral("X-GNOME-Autostart-enabled") &&
                  value == QStringLiteral("false")))
            switchedOff = true;
    }
    return !switchedOff && !exec.isEmpty() && execProgram(exec) == QString::fromStdString(program);
}

std::string setAutostartEnabled(bool enabled, const std::string& program) {
    const QString path = entryPath();
    if (!enabled) {
        if (!QFileInfo::exists(path) && !QFileInfo(path).isSymLink())
            return {};
        QFile file(path);
        if (file.remove())
            return {};
        return (QStringLiteral("Unable to remove ") + path + QStringLiteral(": ") +
                file.errorString())
            .toStdString();
    }
    const auto refused = [&path](const QString& why) {
        return (QStringLiteral("Unable to write to ") + path + QStringLiteral(": ") + why)
            .toStdString();
    };
    if (const QString why = unstartable(QString::fromStdString(program)); !why.isEmpty())
        return refused(why);
    if (!QDir().mkpath(QFileInfo(path).path()))
        return refused(QStringLiteral("the folder cannot be made"));
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        return refused(file.errorString());
    file.write(entryText(QString::fromStdString(program)).toUtf8());
    if (!file.commit())
        return refused(file.errorString());
    return {};
}

} // namespace platform
