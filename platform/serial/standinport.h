#pragma once
// Ports of programs that stand in for a serial device, such as the Radex ONE simulator, on
// systems with pseudo-terminals. A stand-in publishes its terminal as a link in a folder only
// its user can write to, beside a lock it holds while it runs; the port list offers a link only
// while that lock is held, so a link left behind by a killed stand-in never leads to a terminal
// that has since gone to another program. Free of Qt so the simulator can use it.
#include <string>
#include <vector>

namespace platform {

// $XDG_RUNTIME_DIR/halvex-radex/ports, or /tmp/halvex-radex-<uid>/ports without a runtime folder.
std::string standInPortFolder();

// The published links whose stand-in still runs, as full paths, in no particular order. Nothing
// when the folder is missing or another user could have written to it.
std::vector<std::string> listStandInPorts();

// Publishes a terminal under a name for as long as the object lives.
class StandInPort {
public:
    // name: a plain file name. Throws SerialError when the folder cannot be made safe, the name
    // is not plain, or a running stand-in already holds that name.
    StandInPort(const std::string& name, const std::string& terminalPath);
    ~StandInPort(); // removes the link and the lock
    StandInPort(const StandInPort&) = delete;
    StandInPort& operator=(const StandInPort&) = delete;

    // The name the port list offers, opened as the path it is.
    const std::string& path() const { return linkPath_; }

private:
    int lockFd_ = -1;
    std::string linkPath_;
    std::string lockPath_;
};

} // namespace platform
