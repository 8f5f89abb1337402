#include "platform/serial/serialport.h"

#include <QSerialPortInfo>

namespace platform {

// The ports Qt finds on this system, by name ("ttyUSB0"); opened as /dev/<name>.
std::vector<std::string> listPortNames() {
    std::vector<std::string> names;
    for (const QSerialPortInfo& info : QSerialPortInfo::availablePorts())
        names.push_back(info.portName().toStdString());
    sortPortNames(names);
    return names;
}

} // namespace platform
