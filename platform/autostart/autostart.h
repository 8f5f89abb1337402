#pragma once
#include <string>

// Starting the program with the user's session: a desktop entry in the user's autostart folder
// ($XDG_CONFIG_HOME/autostart, else ~/.config/autostart) on Linux, a value of the user's Run key
// on Windows. The entry runs the program with "--autostart". Paths and texts are UTF-8.
namespace platform {

// The command line the session runs: the program's absolute path, quoted for the system, then
// --autostart.
std::string autostartCommand(const std::string& program);

// Where the entry is kept, as a person would look for it: the file, or the key and value name.
std::string autostartLocation();

// True when the entry exists, is not switched off, and starts this program.
bool isAutostartEnabled(const std::string& program);

// Writes or removes the entry. Empty on success, else the text of a box that says what failed.
std::string setAutostartEnabled(bool enabled, const std::string& program);

} // namespace platform
