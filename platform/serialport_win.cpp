// The serial port on the Win32 communications functions.
//
// The handle is opened without FILE_FLAG_OVERLAPPED: every transfer runs on the calling thread
// and nothing else reads or waits on the handle, so there is never a transfer of our own under
// way when another call starts. Reads return at once by the time-out settings, writes end by
// the write time-outs. No line-watching thread: it would deliver nothing the program handles,
// and on a synchronous handle a pending WaitCommEvent would hold up every read and write.
#include "platform/serialport.h"

#include <windows.h>

#include <string>

namespace platform {

namespace {

std::string SystemMessage(DWORD code) {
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

[[noreturn]] void Fail(const std::string& what, const std::string& name) {
    const DWORD code = GetLastError();
    throw SerialError(what + " " + name + ": " + SystemMessage(code));
}

// 1024-byte driver buffers, 9600 8N1, raw bytes, no flow control of any kind, DTR and RTS
// held off. False with the system's error code set when the driver refuses.
bool ApplySettings(HANDLE handle) {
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

} // namespace

struct SerialPort::Impl {
    HANDLE handle = INVALID_HANDLE_VALUE;
};

SerialPort::SerialPort() : d(std::make_unique<Impl>()) {}

SerialPort::~SerialPort() {
    Close();
}

void SerialPort::Open() {
    if (IsOpen())
        return;
    if (name_.empty())
        throw SerialError("No serial port name set");
    // The device name space opens COM10 and above as well.
    const std::string path = "\\\\.\\" + name_;
    HANDLE handle = CreateFileA(path.c_str(), GENERIC_READ | GENERIC_WRITE, 0 /* exclusive */,
                                nullptr, OPEN_EXISTING, 0, nullptr);
    if (handle == INVALID_HANDLE_VALUE)
        Fail("Cannot open", name_);
    if (!ApplySettings(handle)) {
        const DWORD code = GetLastError();
        CloseHandle(handle);
        SetLastError(code);
        Fail("Cannot set up", name_);
    }
    d->handle = handle;
}

void SerialPort::Close() {
    if (!IsOpen())
        return;
    PurgeComm(d->handle, PURGE_RXCLEAR | PURGE_TXCLEAR | PURGE_RXABORT | PURGE_TXABORT);
    CloseHandle(d->handle);
    d->handle = INVALID_HANDLE_VALUE;
}

void SerialPort::Write(const std::uint8_t* data, std::size_t size) {
    if (!IsOpen())
        throw SerialError("Serial port " + name_ + " is not open");
    DWORD written = 0; // a short write after the time-out is not an error here
    if (!WriteFile(d->handle, data, static_cast<DWORD>(size), &written, nullptr))
        Fail("Cannot write to", name_);
}

std::vector<std::uint8_t> SerialPort::Read(std::size_t maxBytes) {
    if (!IsOpen())
        throw SerialError("Serial port " + name_ + " is not open");
    std::vector<std::uint8_t> bytes(maxBytes);
    DWORD got = 0;
    if (maxBytes && !ReadFile(d->handle, bytes.data(), static_cast<DWORD>(maxBytes), &got, nullptr))
        Fail("Cannot read from", name_);
    bytes.resize(got);
    return bytes;
}

void SerialPort::SetPortName(const std::string& name) {
    if (name == name_)
        return;
    name_ = name;
    if (IsOpen()) {
        Close();
        Open();
    }
}

const std::string& SerialPort::PortName() const {
    return name_;
}

bool SerialPort::IsOpen() const {
    return d->handle != INVALID_HANDLE_VALUE;
}

} // namespace platform
