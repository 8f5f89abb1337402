#pragma once
// The serial port: what the reading cycle needs of a COM port. Free of Qt so the
// Windows unit can be built and tested on its own.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

namespace platform {

class SerialError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Another program holds the port. what() is "in use by <program> (PID <n>)" where the system
// tells who, else "in use by another program".
class PortInUse : public SerialError {
public:
    using SerialError::SerialError;
};

// 9600 8N1, raw bytes, no flow control, DTR and RTS held off, exclusive access,
// 1024-byte driver buffers, reads that return at once with what has arrived.
// Linux: the first open also takes the port's lock file, held until the name changes or the
// object goes, so another program cannot slip in between the opens of a reading cycle.
class SerialPort {
public:
    SerialPort();
    ~SerialPort(); // closes the port if open
    SerialPort(const SerialPort&) = delete;
    SerialPort& operator=(const SerialPort&) = delete;

    // Opens the port named by portName() with the line settings. Already open: does nothing.
    // On failure throws SerialError and the port is closed.
    void open();
    // Discards unread input, gives the line back the settings the open found, and closes.
    // Not open: does nothing.
    void close();
    // Returns when the bytes went out or the write time-out passed. Throws when not open or
    // the write cannot be started (a vanished device).
    void write(const std::uint8_t* data, std::size_t size);
    // Returns at once with at most maxBytes received so far, possibly none; the rest stays
    // for the next read. Throws when not open or the read fails.
    std::vector<std::uint8_t> read(std::size_t maxBytes = 64);

    // Equal name: nothing. Otherwise stores it; an open port is closed and the new one
    // opened, and that open may throw.
    void setPortName(const std::string& name);
    const std::string& portName() const;
    bool isOpen() const;

private:
    struct Impl;
    std::unique_ptr<Impl> d;
    std::string name_;
};

// The names of the serial ports present, sorted as text without regard to case.
// Windows: the values under HKLM\HARDWARE\DEVICEMAP\SERIALCOMM. Elsewhere: the ports the
// system lists, by name ("ttyUSB0", opened as /dev/ttyUSB0), and the running stand-ins' ports
// by their full paths (standinport.h). A name holding a "/" is opened as the path it is.
std::vector<std::string> listPortNames();

// The port is there now: a name the list has, or a path that exists (a udev link, a stand-in's
// terminal).
bool isPortPresent(const std::string& name);

// Sorts as the port list does (case-insensitive text order, so COM10 before COM2).
void sortPortNames(std::vector<std::string>& names);

} // namespace platform
