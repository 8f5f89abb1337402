#pragma once
#include <QString>
#include <cstdint>

// Count rate in counts per minute as the program keeps it; the device delivers it unsigned.
using Count = std::int32_t;
using DeviceCount = std::uint32_t;

// The name by which the serial port names a port ("COM3", "ttyUSB0").
using PortName = QString;
