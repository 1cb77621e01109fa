// SPDX-License-Identifier: MIT
#include "PortMap.h"

#include "Transport.h"

#include <algorithm>
#include <charconv>
#include <filesystem>
#include <sstream>

namespace tessvik::serial {
namespace {

// Strips only spaces and tabs, so a trailing newline stays and later makes parseNumber() fail.
// Blank input gives an empty string.
std::string trimmed(const std::string &s)
{
    const auto first = s.find_first_not_of(" \t");
    if (first == std::string::npos)
        return {};
    return s.substr(first, s.find_last_not_of(" \t") - first + 1);
}

// Succeeds only when the number fills the whole text: "3x", "+3" and " 3" fail, so callers trim
// first. A value out of range for T also fails and leaves value as it was.
template <typename T>
bool parseNumber(const std::string &text, T &value)
{
    const char *end = text.data() + text.size();
    const auto [ptr, ec] = std::from_chars(text.data(), end, value);
    return !text.empty() && ec == std::errc() && ptr == end;
}

// Numeric order of the digits that end a device name: ttyUSB2 before ttyUSB10.
bool deviceOrder(const std::string &a, const std::string &b)
{
    auto number = [](const std::string &name) {
        // For "/dev/ttyUSB10" this is 11, the index of the "1". A name of digits alone gives npos
        // + 1, which wraps to 0.
        const auto digits = name.find_last_not_of("0123456789") + 1;
        unsigned long value = 0;
        // The result can be ignored: with no digits, or too many, value stays 0.
        parseNumber(name.substr(digits), value);
        return std::pair(name.substr(0, digits), value);
    };
    return number(a) < number(b);
}

} // namespace

PortTable parsePortTable(const std::string &setting)
{
    PortTable table;
    std::stringstream list(setting);
    std::string entry;
    while (std::getline(list, entry, ',')) {
        entry = trimmed(entry);
        if (entry.empty())
            continue;
        // The first "=" splits the entry, so a device path may itself contain one.
        const auto equals = entry.find('=');
        std::int32_t port = 0;
        const std::string device = equals == std::string::npos ? std::string() : trimmed(entry.substr(equals + 1));
        if (equals == std::string::npos || !parseNumber(trimmed(entry.substr(0, equals)), port) || device.empty()) {
            table.error +=
                (table.error.empty() ? "" : "; ") + std::string("SDTAPI_PORTS: '") + entry + "' is not PORT=DEVICE";
            continue;
        }
        // A port listed twice keeps its last device.
        table.devices[port] = device;
    }
    return table;
}

std::string defaultDevice(std::int32_t port)
{
    if (port >= 1 && port <= 8)
        return "/dev/ttyS" + std::to_string(port - 1);
    return {};
}

std::vector<std::string> usbSerialCandidates(const std::string &devDirectory)
{
    std::vector<std::string> acm;
    std::vector<std::string> usb;
    std::error_code error;
    // With the error code, a directory that cannot be opened gives an empty list instead of an
    // exception.
    for (const auto &entry : std::filesystem::directory_iterator(devDirectory, error)) {
        const std::string name = entry.path().filename().string();
        if (name.rfind("ttyACM", 0) == 0)
            acm.push_back(entry.path().string());
        else if (name.rfind("ttyUSB", 0) == 0)
            usb.push_back(entry.path().string());
    }
    std::sort(acm.begin(), acm.end(), deviceOrder);
    std::sort(usb.begin(), usb.end(), deviceOrder);
    acm.insert(acm.end(), usb.begin(), usb.end());
    return acm;
}

std::optional<int> lineSpeed(const char *setting)
{
    if (!setting || !*setting)
        return 0;
    int baud = 0;
    // An explicit "0" or a blank " " is rejected here, not taken as unset.
    if (!parseNumber(trimmed(setting), baud) || !isSupportedBaud(baud))
        return std::nullopt;
    return baud;
}

} // namespace tessvik::serial
