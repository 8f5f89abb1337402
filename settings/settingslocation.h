#pragma once
#include <QString>

namespace settings {

// Where config.cfg lives: beside the program when that folder holds one or can be written (a
// portable folder) and is not under /usr (an installed copy), otherwise
// $XDG_CONFIG_HOME/halvex-radex/config.cfg (~/.config when unset), whose folder is made when
// missing.
QString settingsFilePath();
QString settingsFilePathFor(const QString& programFolder);

} // namespace settings
