// The serial port on plain termios. Reads never wait (VMIN = VTIME = 0), so the bytes that
// arrived while the user-interface thread slept are there for the next Read without any
// event loop. No line-watching thread: it would deliver nothing the program handles.
#include "platform/serial/serialport.h"

#include "platform/serial/portlock_posix.h"

#include <cerrno>
#include <chrono>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <thread>
#include <unistd.h>
#include <utility>

namespace platform {

namespace {

using Clock = std::chrono::steady_clock;

[[noreturn]] void fail(const std::string& what, int error) {
    throw SerialError(what + ": " + std::strerror(error));
}

std::string devicePath(const std::string& name) {
    if (name.find('/') != std::string::npos)
        return name;
    return "/dev/" + name;
}

constexpr short kGone = POLLHUP | POLLERR | POLLNVAL;

bool deviceVanished(int error) {
    return error == EIO || error == ENXIO || error == ENODEV;
}

void applyLineSettings(int fd) {
    termios tio{};
    if (tcgetattr(fd, &tio) != 0)
        fail("cannot read the line settings", errno);
    cfmakeraw(&tio);
    cfsetispeed(&tio, B9600);
    cfsetospeed(&tio, B9600);
    tio.c_cflag &= ~(CSIZE | PARENB | CSTOPB | CRTSCTS | HUPCL);
    tio.c_cflag |= CS8 | CLOCAL | CREAD;
    tio.c_iflag &= ~(IXON | IXOFF | IXANY | INPCK | IGNPAR | PARMRK | ISTRIP);
    tio.c_cc[VMIN] = 0;
    tio.c_cc[VTIME] = 0;
    if (tcsetattr(fd, TCSANOW, &tio) != 0)
        fail("line settings refused", errno);

    // tcsetattr succeeds when any part was taken, so look at what the driver kept.
    termios now{};
    if (tcgetattr(fd, &now) != 0)
        fail("cannot read the line settings", errno);
    const tcflag_t wanted = CSIZE | PARENB | CSTOPB | CRTSCTS;
    if ((now.c_cflag & wanted) != CS8 || cfgetospeed(&now) != B9600 ||
        (now.c_iflag & (IXON | IXOFF)) != 0)
        throw SerialError("line settings refused");
}

void holdModemLinesOff(int fd) {
    int lines = TIOCM_DTR | TIOCM_RTS;
    // Pseudo-terminals and some adapters have no modem lines; nothing to hold off there.
    if (ioctl(fd, TIOCMBIC, &lines) != 0 && errno != ENOTTY && errno != EINVAL)
        fail("cannot drop DTR and RTS", errno);
}

} // namespace

struct SerialPort::Impl {
    int fd = -1;
    // What the line was set to before the open: another program's terminal, or a console
    // someone set up by hand, gets its speed, echo and the rest back at the close.
    termios found{};
    bool foundExclusive = false;
    // Taken at the first open and kept until the name changes or the port goes: the reading
    // cycle closes and opens again within a cycle, and the other program must not get in there.
    PortLock lock;
};

namespace {

bool isExclusive(int fd) {
#ifdef TIOCGEXCL
    int exclusive = 0;
    return ioctl(fd, TIOCGEXCL, &exclusive) == 0 && exclusive != 0;
#else
    (void)fd;
    return false;
#endif
}

// The device may be gone already: nothing more to do then.
void leaveLineAsFound(int fd, const termios& found, bool exclusive) {
    tcsetattr(fd, TCSANOW, &found);
    // The exclusive flag belongs to the terminal, not to this descriptor.
    if (!exclusive)
        ioctl(fd, TIOCNXCL);
}

} // namespace

SerialPort::SerialPort() : d(std::make_unique<Impl>()) {}

SerialPort::~SerialPort() {
    close();
}

void SerialPort::open() {
    if (d->fd >= 0) {
        // A device that went away leaves its line hung up for good; only a fresh open reaches
        // it once it is plugged in again under the same name.
        pollfd p{d->fd, 0, 0};
        if (poll(&p, 1, 0) <= 0 || !(p.revents & kGone))
            return;
        close();
    }
    if (name_.empty())
        throw SerialError("no port name");
    const std::string path = devicePath(name_);
    const bool wasLocked = d->lock.isHeld();
    d->lock.take(path);
    // A port that cannot be used is not held for later.
    const auto letGo = [&] {
        if (!wasLocked)
            d->lock.release();
    };
    const int fd = ::open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        const int error = errno;
        letGo();
        fail("cannot open " + path, error);
    }
    try {
        if (!isatty(fd))
            throw SerialError(path + " is not a serial port");
        if (tcgetattr(fd, &d->found) != 0)
            fail("cannot read the line settings", errno);
        d->foundExclusive = isExclusive(fd); // only root gets this far on an exclusive line
    } catch (...) {
        ::close(fd);
        letGo();
        throw;
    }
    try {
        if (ioctl(fd, TIOCEXCL) != 0)
            fail("cannot take " + path + " for exclusive use", errno);
        applyLineSettings(fd);
        holdModemLinesOff(fd);
        tcflush(fd, TCIOFLUSH);
    } catch (...) {
        leaveLineAsFound(fd, d->found, d->foundExclusive);
        ::close(fd);
        letGo();
        throw;
    }
    d->fd = fd;
}

void SerialPort::close() {
    if (d->fd < 0)
        return;
    const int fd = std::exchange(d->fd, -1);
    tcflush(fd, TCIOFLUSH);
    leaveLineAsFound(fd, d->found, d->foundExclusive);
    ::close(fd);
}

// A device that was unplugged never answers on this descriptor again, and holding it keeps the
// re-plugged device from coming back under its name: let go of it so the next open starts afresh.
[[noreturn]] static void Gone(SerialPort& port, const char* what, int error) {
    port.close();
    if (error != 0)
        fail(what, error);
    throw SerialError(what);
}

void SerialPort::write(const std::uint8_t* data, std::size_t size) {
    if (d->fd < 0)
        throw SerialError("port not open");
    const auto deadline = Clock::now() + std::chrono::milliseconds(100 * size + 1000);
    std::size_t sent = 0;
    while (sent < size) {
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
        if (left.count() <= 0)
            return; // write time-out: the caller does not look at the count
        pollfd p{d->fd, POLLOUT, 0};
        const int ready = poll(&p, 1, static_cast<int>(left.count()) + 1);
        if (ready < 0) {
            if (errno == EINTR)
                continue;
            fail("write failed", errno);
        }
        if (ready == 0)
            continue;
        if (p.revents & kGone)
            Gone(*this, "device gone", 0);
        const ssize_t n = ::write(d->fd, data + sent, size - sent);
        if (n < 0) {
            if (errno == EAGAIN || errno == EINTR)
                continue;
            if (deviceVanished(errno))
                Gone(*this, "write failed", errno);
            fail("write failed", errno);
        }
        sent += static_cast<std::size_t>(n);
    }
    // Returning means the bytes are on the line, as a frame's timing assumes.
    for (;;) {
        int queued = 0;
        if (ioctl(d->fd, TIOCOUTQ, &queued) != 0 || queued <= 0 || Clock::now() >= deadline)
            return;
        std::this_thread::sleep_for(std::chrono::microseconds(500));
    }
}

std::vector<std::uint8_t> SerialPort::read(std::size_t maxBytes) {
    if (d->fd < 0)
        throw SerialError("port not open");
    // With VMIN = 0 a hung-up line reads as "nothing there", so ask poll whether it is gone.
    pollfd p{d->fd, POLLIN, 0};
    if (poll(&p, 1, 0) < 0 && errno != EINTR)
        fail("read failed", errno);
    if (p.revents & kGone)
        Gone(*this, "device gone", 0);
    std::vector<std::uint8_t> bytes(maxBytes);
    if (maxBytes == 0)
        return bytes;
    const ssize_t n = ::read(d->fd, bytes.data(), maxBytes);
    if (n < 0) {
        if (deviceVanished(errno))
            Gone(*this, "read failed", errno);
        if (errno != EAGAIN && errno != EINTR)
            fail("read failed", errno);
        bytes.clear();
        return bytes;
    }
    bytes.resize(static_cast<std::size_t>(n));
    return bytes;
}

void SerialPort::setPortName(const std::string& name) {
    if (name == name_)
        return;
    name_ = name;
    if (d->fd >= 0) {
        close();
        d->lock.release();
        open();
    } else {
        d->lock.release();
    }
}

const std::string& SerialPort::portName() const {
    return name_;
}

bool SerialPort::isOpen() const {
    return d->fd >= 0;
}

} // namespace platform
