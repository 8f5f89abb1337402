#include "settings/settingslocation.h"
#include "platform/settingsfile/inifile.h"
#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>

namespace settings {

QString settingsFilePath() {
    return settingsFilePathFor(QFileInfo(platform::IniFile::defaultPath()).path());
}

namespace {
// A copy installed by a package or `make install` (/usr/bin, /usr/local/bin): root can write
// there, but the system's folders are no place for one user's settings.
bool isInstalled(const QString& programFolder) {
    QString folder = QFileInfo(programFolder).canonicalFilePath();
    if (folder.isEmpty())
        folder = QDir::cleanPath(QFileInfo(programFolder).absoluteFilePath());
    return folder == QLatin1String("/usr") || folder.startsWith(QLatin1String("/usr/"));
}
} // namespace

QString settingsFilePathFor(const QString& programFolder) {
    const QString beside = QDir(programFolder).filePath(QStringLiteral("config.cfg"));
    // An existing file stays where it is, even read-only: its "Unable to write" is the user's
    // to see, and a copy elsewhere would silently shadow it.
    if (!isInstalled(programFolder) &&
        (QFileInfo::exists(beside) || QFileInfo(programFolder).isWritable()))
        return QDir::toNativeSeparators(beside);
    QString configHome = qEnvironmentVariable("XDG_CONFIG_HOME");
    if (configHome.isEmpty() || QDir::isRelativePath(configHome))
        configHome = QDir::homePath() + QStringLiteral("/.config");
    const QString folder = configHome + QStringLiteral("/halvex-radex");
    QDir().mkpath(folder);
    return QDir::toNativeSeparators(folder + QStringLiteral("/config.cfg"));
}

} // namespace settings
