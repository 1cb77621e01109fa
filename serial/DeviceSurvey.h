// SPDX-License-Identifier: MIT
#pragma once

// What is plugged in: the serial devices (with the USB device behind each),
// and the USB interfaces that are no serial device but may be a reader (HID
// or vendor-specific class). Read from sysfs, /dev and /proc without opening
// any device; only probe() talks to one, when asked.

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace tessvik::serial {

// Where the survey reads; tests give a tree of their own.
struct SurveyRoots
{
    std::string sys = "/sys";
    std::string dev = "/dev";
    std::string proc = "/proc";
};

struct UsbDevice
{
    std::string sysName;             // "1-1.2"
    std::string vendorId, productId; // four hex digits each
    std::string manufacturer, product, serial;
};

struct SerialDevice
{
    std::string name;   // "ttyUSB0"
    std::string path;   // "/dev/ttyUSB0"
    std::string byId;   // "/dev/serial/by-id/usb-...", when udev made one
    std::string driver; // "ftdi_sio", "cdc_acm", "serial8250", ...
    std::optional<UsbDevice> usb;
    bool mayOpen = false;
    std::string whyNot;              // when this user may not open it
    std::vector<std::string> heldBy; // "1234 (ModemManager)"
    // With probe(): the speed the status command was answered at, or why not.
    std::optional<int> answersAt;
    std::string probeNote;
};

struct UsbEndpoint
{
    int address = 0;  // with the direction bit, 0x81 is IN 1
    std::string type; // "Interrupt", "Bulk", ...
    int maxPacket = 0;
};

struct UsbInterface
{
    UsbDevice device;
    std::string sysName; // "1-1.2:1.0"
    int number = 0;
    int interfaceClass = 0, subClass = 0, protocol = 0;
    std::string driver;
    std::vector<UsbEndpoint> endpoints;
    std::string hidraw; // "/dev/hidraw0" for a HID interface
};

struct DeviceSurvey
{
    std::vector<SerialDevice> serial;
    std::vector<UsbInterface> otherUsb;
    // Processes whose open files this user may not see (other users'; a
    // modem manager runs as root): one of them may hold any device.
    int unseenProcesses = 0;
};

DeviceSurvey surveyDevices(const SurveyRoots &roots = {});

// Programs with files open, from one pass over /proc, as far as it shows
// them to this user, by the node they have open. A pseudo-terminal's own
// other end (a process that holds its master too) is no holder of it.
struct DeviceHolders
{
    std::map<std::pair<std::uint64_t, std::uint64_t>, std::vector<std::string>> byNode; // "1234 (minicom)"
    int unseen = 0; // processes whose files could not be looked into
};
DeviceHolders deviceHolders(const std::string &procRoot = "/proc");
// The programs of holders that have the node behind path open.
std::vector<std::string> holdersOf(const DeviceHolders &holders, const std::string &path);

// Asks every serial device this user may open and no program holds for the
// reader's status, at each of the protocol's speeds; leaves each device as it
// found it. While processes could not be looked into, a device may be held by
// one of them unseen: it is asked only with force.
void probe(DeviceSurvey &survey, bool force = false);

} // namespace tessvik::serial
