#pragma once
// The serial-port lock of the UUCP convention: /run/lock/LCK..<device> (or /var/lock) holding
// the holder's PID as ten digits and a newline, as QSerialPort, minicom and the like write it.
// It keeps two programs (the station and the desktop program) off one port, and says who holds
// it, which the terminal's exclusive flag cannot.
#include <string>

namespace platform {

class PortLock {
public:
    PortLock() = default;
    ~PortLock(); // lets go of the lock
    PortLock(const PortLock&) = delete;
    PortLock& operator=(const PortLock&) = delete;

    // Holds the lock of the device at path, or throws PortInUse naming the live holder. A lock
    // of a process that is gone, or one older than the device itself (a pseudo-terminal's
    // number used again), is removed, by one process only and only while it is still the file
    // judged stale. No lock possible (no folder this user can write, or it takes no new file):
    // nothing is locked, and that is logged once.
    // Holding already: checks that the lock is still this process's.
    void take(const std::string& path);
    // Lets go of the lock, if held. Other holders in this process keep it.
    void release();
    bool isHeld() const { return !held_.empty(); }

    // The lock file's name for a device path ("/dev/pts/3" → "LCK..pts_3").
    static std::string lockName(const std::string& devicePath);
    // Where lock files are written ("" when no folder can be written).
    static std::string lockFolder();

private:
    // Drops this port's share of the lock without touching the file; true when it was the last.
    bool forget();
    std::string held_;
};

} // namespace platform
