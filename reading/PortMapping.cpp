// SPDX-License-Identifier: MIT
#include "PortMapping.h"

namespace tessvik {

// Ties list positions to reader ports: portNumber() uses the index as the COM number, so "COM3"
// must stay at index 3.
QStringList portNames()
{
    return {QStringLiteral("USB"),  QStringLiteral("COM1"), QStringLiteral("COM2"),
            QStringLiteral("COM3"), QStringLiteral("COM4"), QStringLiteral("COM5"),
            QStringLiteral("COM6"), QStringLiteral("COM7"), QStringLiteral("COM8")};
}

std::int32_t portNumber(int portIndex)
{
    return portIndex == 0 ? UsbPort : portIndex;
}

} // namespace tessvik
