#include "platform/serial/serialport.h"
#include "platform/serial/standinport.h"

#include <QSerialPortInfo>

namespace platform {

// The ports Qt finds on this system, by name ("ttyUSB0", opened as /dev/<name>), and the
// stand-in ports that run, by their full paths.
std::vector<std::string> listPortNames() {
    std::vector<std::string> names;
    for (const QSerialPortInfo& info : QSerialPortInfo::availablePorts())
        names.push_back(info.portName().toStdString());
    for (std::string& path : listStandInPorts())
        names.push_back(std::move(path));
    sortPortNames(names);
    return names;
}

} // namespace platform
