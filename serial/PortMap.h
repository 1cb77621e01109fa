// SPDX-License-Identifier: MIT
#pragma once

// Which device is which port number: SDTAPI_PORTS, else COMn on /dev/ttyS(n-1)
// and the USB reader (1001) found among the USB serial devices.

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace tessvik::serial {

inline constexpr std::int32_t UsbPort = 1001;

struct PortTable
{
    std::map<std::int32_t, std::string> devices;
    std::string error; // what was wrong with the setting, if anything
};

// Parses "1001=/dev/ttyACM0,3=/dev/ttyUSB1". A bad entry is reported and
// left out; the good ones stand.
PortTable parsePortTable(const std::string &setting);

// The device for a port when the table names none: /dev/ttyS0 to /dev/ttyS7
// for 1 to 8; nothing for the USB port (it is searched for) and for others.
std::string defaultDevice(std::int32_t port);

// USB serial devices in the order the USB port tries them: /dev/ttyACM*,
// then /dev/ttyUSB*, each in numeric order.
std::vector<std::string> usbSerialCandidates(const std::string &devDirectory = "/dev");

// SDTAPI_BAUD: the speed it fixes, 0 when it is unset (the speed is then found
// per device), nothing when it is not a supported speed.
std::optional<int> lineSpeed(const char *setting);

} // namespace tessvik::serial
