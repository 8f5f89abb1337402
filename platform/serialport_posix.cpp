// The serial port on plain termios. Reads never wait (VMIN = VTIME = 0), so the bytes that
// arrived while the user-interface thread slept are there for the next Read without any
// event loop. No line-watching thread: it would deliver nothing the program handles.
#include "platform/serialport.h"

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

[[noreturn]] void Fail(const std::string& what, int error) {
    throw SerialError(what + ": " + std::strerror(error));
}

std::string DevicePath(const std::string& name) {
    if (name.find('/') != std::string::npos)
        return name;
    return "/dev/" + name;
}

constexpr short kGone = POLLHUP | POLLERR | POLLNVAL;

bool DeviceVanished(int error) {
    return error == EIO || error == ENXIO || error == ENODEV;
}

void ApplyLineSettings(int fd) {
    termios tio{};
    if (tcgetattr(fd, &tio) != 0)
        Fail("cannot read the line settings", errno);
    cfmakeraw(&tio);
    cfsetispeed(&tio, B9600);
    cfsetospeed(&tio, B9600);
    tio.c_cflag &= ~(CSIZE | PARENB | CSTOPB | CRTSCTS | HUPCL);
    tio.c_cflag |= CS8 | CLOCAL | CREAD;
    tio.c_iflag &= ~(IXON | IXOFF | IXANY | INPCK | IGNPAR | PARMRK | ISTRIP);
    tio.c_cc[VMIN] = 0;
    tio.c_cc[VTIME] = 0;
    if (tcsetattr(fd, TCSANOW, &tio) != 0)
        Fail("line settings refused", errno);

    // tcsetattr succeeds when any part was taken, so look at what the driver kept.
    termios now{};
    if (tcgetattr(fd, &now) != 0)
        Fail("cannot read the line settings", errno);
    const tcflag_t wanted = CSIZE | PARENB | CSTOPB | CRTSCTS;
    if ((now.c_cflag & wanted) != CS8 || cfgetospeed(&now) != B9600 ||
        (now.c_iflag & (IXON | IXOFF)) != 0)
        throw SerialError("line settings refused");
}

void HoldModemLinesOff(int fd) {
    int lines = TIOCM_DTR | TIOCM_RTS;
    // Pseudo-terminals and some adapters have no modem lines; nothing to hold off there.
    if (ioctl(fd, TIOCMBIC, &lines) != 0 && errno != ENOTTY && errno != EINVAL)
        Fail("cannot drop DTR and RTS", errno);
}

} // namespace

struct SerialPort::Impl {
    int fd = -1;
};

SerialPort::SerialPort() : d(std::make_unique<Impl>()) {}

SerialPort::~SerialPort() {
    Close();
}

void SerialPort::Open() {
    if (d->fd >= 0) {
        // A device that went away leaves its line hung up for good; only a fresh open reaches
        // it once it is plugged in again under the same name.
        pollfd p{d->fd, 0, 0};
        if (poll(&p, 1, 0) <= 0 || !(p.revents & kGone))
            return;
        Close();
    }
    if (name_.empty())
        throw SerialError("no port name");
    const std::string path = DevicePath(name_);
    const int fd = ::open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        Fail("cannot open " + path, errno);
    try {
        if (!isatty(fd))
            throw SerialError(path + " is not a serial port");
        if (ioctl(fd, TIOCEXCL) != 0)
            Fail("cannot take " + path + " for exclusive use", errno);
        ApplyLineSettings(fd);
        HoldModemLinesOff(fd);
        tcflush(fd, TCIOFLUSH);
    } catch (...) {
        ioctl(fd, TIOCNXCL);
        ::close(fd);
        throw;
    }
    d->fd = fd;
}

void SerialPort::Close() {
    if (d->fd < 0)
        return;
    const int fd = std::exchange(d->fd, -1);
    tcflush(fd, TCIOFLUSH);
    // The exclusive flag belongs to the terminal, not to this descriptor.
    ioctl(fd, TIOCNXCL);
    ::close(fd);
}

// A device that was unplugged never answers on this descriptor again, and holding it keeps the
// re-plugged device from coming back under its name: let go of it so the next open starts afresh.
[[noreturn]] static void Gone(SerialPort& port, const char* what, int error) {
    port.Close();
    if (error != 0)
        Fail(what, error);
    throw SerialError(what);
}

void SerialPort::Write(const std::uint8_t* data, std::size_t size) {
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
            Fail("write failed", errno);
        }
        if (ready == 0)
            continue;
        if (p.revents & kGone)
            Gone(*this, "device gone", 0);
        const ssize_t n = ::write(d->fd, data + sent, size - sent);
        if (n < 0) {
            if (errno == EAGAIN || errno == EINTR)
                continue;
            if (DeviceVanished(errno))
                Gone(*this, "write failed", errno);
            Fail("write failed", errno);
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

std::vector<std::uint8_t> SerialPort::Read(std::size_t maxBytes) {
    if (d->fd < 0)
        throw SerialError("port not open");
    // With VMIN = 0 a hung-up line reads as "nothing there", so ask poll whether it is gone.
    pollfd p{d->fd, POLLIN, 0};
    if (poll(&p, 1, 0) < 0 && errno != EINTR)
        Fail("read failed", errno);
    if (p.revents & kGone)
        Gone(*this, "device gone", 0);
    std::vector<std::uint8_t> bytes(maxBytes);
    if (maxBytes == 0)
        return bytes;
    const ssize_t n = ::read(d->fd, bytes.data(), maxBytes);
    if (n < 0) {
        if (DeviceVanished(errno))
            Gone(*this, "read failed", errno);
        if (errno != EAGAIN && errno != EINTR)
            Fail("read failed", errno);
        bytes.clear();
        return bytes;
    }
    bytes.resize(static_cast<std::size_t>(n));
    return bytes;
}

void SerialPort::SetPortName(const std::string& name) {
    if (name == name_)
        return;
    name_ = name;
    if (d->fd >= 0) {
        Close();
        Open();
    }
}

const std::string& SerialPort::PortName() const {
    return name_;
}

bool SerialPort::IsOpen() const {
    return d->fd >= 0;
}

} // namespace platform
