// The serial port on the Win32 communications functions.
//
// The handle is opened without FILE_FLAG_OVERLAPPED: every transfer runs on the calling thread
// and nothing else reads or waits on the handle, so there is never a transfer of our own under
// way when another call starts. Reads return at once by the time-out settings, writes end by
// the write time-outs. No line-watching thread: it would deliver nothing the program handles,
// and on a synchronous handle a pending WaitCommEvent would hold up every read and write.
#include "platform/serial/serialport.h"

#include <windows.h>

#include <string>

namespace platform {

namespace {

std::string systemMessage(DWORD code) {
    char* text = nullptr;
    const DWORD size = FormatMessageA(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM |
                                          FORMAT_MESSAGE_IGNORE_INSERTS,
                                      nullptr, code, 0, reinterpret_cast<char*>(&text), 0, nullptr);
    std::string message = size && text ? std::string(text, size) : std::string();
    if (text)
        LocalFree(text);
    while (!message.empty() && (message.back() == '\n' || message.back() == '\r' ||
                                message.back() == ' ' || message.back() == '.'))
        message.pop_back();
    return message.empty() ? "error " + std::to_string(code) : message;
}

[[noreturn]] void fail(const std::string& what, const std::string& name,
                       DWORD code = GetLastError()) {
    throw SerialError(what + " " + name + ": " + systemMessage(code));
}

// Failures after which the handle never works again. USB serial drivers report a device
// unplugged under them as BAD_COMMAND, GEN_FAILURE or ACCESS_DENIED (its device object is being
// deleted); the system's own removal codes are DEVICE_REMOVED, DEVICE_NOT_CONNECTED,
// DEV_NOT_EXIST and FILE_NOT_FOUND (no such device); NOT_READY is a device that is not there,
// also wine's answer once the terminal behind the port hung up. No call of ours cancels a
// transfer on this synchronous handle and fAbortOnError is off, so an aborted one is the driver
// tearing the device down. An invalid handle is of no further use either.
bool deviceGone(DWORD code) {
    switch (code) {
    case ERROR_BAD_COMMAND:
    case ERROR_GEN_FAILURE:
    case ERROR_NOT_READY:
    case ERROR_ACCESS_DENIED:
    case ERROR_DEVICE_REMOVED:
    case ERROR_DEVICE_NOT_CONNECTED:
    case ERROR_DEV_NOT_EXIST:
    case ERROR_FILE_NOT_FOUND:
    case ERROR_OPERATION_ABORTED:
    case ERROR_INVALID_HANDLE:
        return true;
    default:
        return false;
    }
}

// 1024-byte driver buffers, 9600 8N1, raw bytes, no flow control of any kind, DTR and RTS
// held off. False with the system's error code set when the driver refuses.
bool applySettings(HANDLE handle) {
    if (!SetupComm(handle, 1024, 1024))
        return false;
    DCB dcb = {};
    dcb.DCBlength = sizeof(dcb);
    if (!GetCommState(handle, &dcb))
        return false;
    dcb.BaudRate = CBR_9600;
    dcb.ByteSize = 8;
    dcb.Parity = NOPARITY;
    dcb.StopBits = ONESTOPBIT;
    dcb.fBinary = TRUE;
    dcb.fParity = FALSE;
    dcb.fErrorChar = FALSE;
    dcb.fNull = FALSE;
    dcb.fOutxCtsFlow = FALSE;
    dcb.fOutxDsrFlow = FALSE;
    dcb.fDsrSensitivity = FALSE;
    dcb.fOutX = FALSE;
    dcb.fInX = FALSE;
    dcb.fDtrControl = DTR_CONTROL_DISABLE;
    dcb.fRtsControl = RTS_CONTROL_DISABLE;
    // A line error must not stall later reads until someone clears it.
    dcb.fAbortOnError = FALSE;
    if (!SetCommState(handle, &dcb))
        return false;

    COMMTIMEOUTS timeouts = {};
    timeouts.ReadIntervalTimeout = MAXDWORD; // with both totals 0: return at once
    timeouts.ReadTotalTimeoutMultiplier = 0;
    timeouts.ReadTotalTimeoutConstant = 0;
    timeouts.WriteTotalTimeoutMultiplier = 100;
    timeouts.WriteTotalTimeoutConstant = 1000;
    return SetCommTimeouts(handle, &timeouts);
}

// Holding the handle of a device that went away keeps the re-plugged device from opening under
// its name: let go of it, so the next Open starts afresh. Other failures leave the port open.
[[noreturn]] void TransferFailed(SerialPort& port, const std::string& what) {
    const DWORD code = GetLastError();
    if (deviceGone(code))
        port.close();
    fail(what, port.portName(), code);
}

} // namespace

struct SerialPort::Impl {
    HANDLE handle = INVALID_HANDLE_VALUE;
    // What another program had set, given back at close.
    bool haveFound = false;
    DCB foundState = {};
    COMMTIMEOUTS foundTimeouts = {};
};

SerialPort::SerialPort() : d(std::make_unique<Impl>()) {}

SerialPort::~SerialPort() {
    close();
}

void SerialPort::open() {
    if (isOpen())
        return;
    if (name_.empty())
        throw SerialError("No serial port name set");
    // The device name space opens COM10 and above as well.
    const std::string path = "\\\\.\\" + name_;
    HANDLE handle = CreateFileA(path.c_str(), GENERIC_READ | GENERIC_WRITE, 0 /* exclusive */,
                                nullptr, OPEN_EXISTING, 0, nullptr);
    if (handle == INVALID_HANDLE_VALUE) {
        // Who holds it is not told without privileges: only that someone does.
        if (GetLastError() == ERROR_ACCESS_DENIED)
            throw PortInUse("in use by another program");
        fail("Cannot open", name_);
    }
    d->foundState.DCBlength = sizeof(d->foundState);
    d->haveFound =
        GetCommState(handle, &d->foundState) && GetCommTimeouts(handle, &d->foundTimeouts);
    if (!applySettings(handle)) {
        const DWORD code = GetLastError();
        CloseHandle(handle);
        fail("Cannot set up", name_, code);
    }
    d->handle = handle;
}

void SerialPort::close() {
    if (!isOpen())
        return;
    PurgeComm(d->handle, PURGE_RXCLEAR | PURGE_TXCLEAR | PURGE_RXABORT | PURGE_TXABORT);
    // A device that went away takes no settings: the calls fail and change nothing.
    if (d->haveFound) {
        SetCommState(d->handle, &d->foundState);
        SetCommTimeouts(d->handle, &d->foundTimeouts);
    }
    CloseHandle(d->handle);
    d->handle = INVALID_HANDLE_VALUE;
}

void SerialPort::write(const std::uint8_t* data, std::size_t size) {
    if (!isOpen())
        throw SerialError("Serial port " + name_ + " is not open");
    DWORD written = 0; // a short write after the time-out is not an error here
    if (!WriteFile(d->handle, data, static_cast<DWORD>(size), &written, nullptr))
        TransferFailed(*this, "Cannot write to");
}

std::vector<std::uint8_t> SerialPort::read(std::size_t maxBytes) {
    if (!isOpen())
        throw SerialError("Serial port " + name_ + " is not open");
    // A read that returns at once gives "nothing there" also on a device that went away; the
    // driver's status call tells. Drivers without that call still read as before.
    DWORD lineErrors = 0;
    COMSTAT status = {};
    if (!ClearCommError(d->handle, &lineErrors, &status) && deviceGone(GetLastError()))
        TransferFailed(*this, "Cannot read from");
    std::vector<std::uint8_t> bytes(maxBytes);
    DWORD got = 0;
    if (maxBytes && !ReadFile(d->handle, bytes.data(), static_cast<DWORD>(maxBytes), &got, nullptr))
        TransferFailed(*this, "Cannot read from");
    bytes.resize(got);
    return bytes;
}

void SerialPort::setPortName(const std::string& name) {
    if (name == name_)
        return;
    name_ = name;
    if (isOpen()) {
        close();
        open();
    }
}

const std::string& SerialPort::portName() const {
    return name_;
}

bool SerialPort::isOpen() const {
    return d->handle != INVALID_HANDLE_VALUE;
}

} // namespace platform
