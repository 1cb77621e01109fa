// SPDX-License-Identifier: MIT
#include "DeviceSurvey.h"

#include "Frame.h"
#include "Transport.h"

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>

#include <grp.h>
#include <sys/stat.h>
#include <unistd.h>

namespace tessvik::serial {
namespace {

namespace fs = std::filesystem;
// The status command's wait, per speed.
constexpr std::chrono::milliseconds ProbeWait{300};

// Tried from left to right until one is answered, so a reader at 115200 costs one attempt and a
// silent device costs all five.
constexpr std::array<int, 5> SearchSpeeds{115200, 9600, 57600, 38400, 19200};

// A missing or unreadable file gives an empty string, not an error, so callers can read optional
// sysfs attributes without testing for them first. Trailing spaces and line ends go, because the
// values are compared and shown as they are.
std::string firstLine(const fs::path &file)
{
    std::ifstream in(file);
    std::string line;
    std::getline(in, line);
    while (!line.empty() && (line.back() == '\n' || line.back() == '\r' || line.back() == ' '))
        line.pop_back();
    return line;
}

// Reads sysfs attributes, which are hexadecimal with or without a prefix: "0040" gives 64. Empty
// text, text that is no number and a value too large for int all give 0, so a caller cannot tell a
// missing attribute from a real zero.
int hexNumber(const std::string &text)
{
    try {
        return text.empty() ? 0 : std::stoi(text, nullptr, 16);
    } catch (...) {
        return 0;
    }
}

// Only the last part of the link's target is kept, so "../../ttyUSB0" gives "ttyUSB0". The target
// need not exist. A path that is missing or is no link gives an empty string.
std::string linkName(const fs::path &link)
{
    std::error_code error;
    const fs::path target = fs::read_symlink(link, error);
    return error ? std::string() : target.filename().string();
}

// The USB device a sysfs device lies below, if any: the nearest folder up
// with an idVendor.
std::optional<UsbDevice> usbDeviceAbove(fs::path folder, const fs::path &sysRoot)
{
    // The root test ends the walk for a path outside sysRoot: the parent of "/" is "/" again, so
    // the folder would never become empty. An interface folder such as 1-1.2:1.0 has no idVendor,
    // so the walk goes on to 1-1.2.
    for (; !folder.empty() && folder != sysRoot && folder != folder.root_path(); folder = folder.parent_path()) {
        if (fs::exists(folder / "idVendor")) {
            return UsbDevice{folder.filename().string(),      firstLine(folder / "idVendor"),
                             firstLine(folder / "idProduct"), firstLine(folder / "manufacturer"),
                             firstLine(folder / "product"),   firstLine(folder / "serial")};
        }
    }
    return std::nullopt;
}

// The effective group is tested by itself because POSIX leaves open whether getgroups() lists it
// among the supplementary groups.
bool inGroup(gid_t group)
{
    if (getegid() == group)
        return true;
    // The first call, with size 0, only asks for the count. Should the second one fail, n is -1,
    // and the clamp to 0 makes the search range empty instead of ending it before its start.
    std::vector<gid_t> groups(static_cast<std::size_t>(std::max(0, getgroups(0, nullptr))));
    const int n = getgroups(static_cast<int>(groups.size()), groups.data());
    return std::find(groups.begin(), groups.begin() + std::max(0, n), group) != groups.begin() + std::max(0, n);
}

// Why this user may not open the device, or nothing.
std::string whyNotOpen(const std::string &path)
{
    struct stat info
    {};
    if (::stat(path.c_str(), &info) != 0)
        return "no device node " + path;
    // Asks for reading and writing together: a device that can only be read counts as not open to
    // this user. The empty result is what surveyDevices() takes as permission.
    if (::access(path.c_str(), R_OK | W_OK) == 0)
        return {};
    group entry{};
    group *g = nullptr;
    std::vector<char> buffer(16384);
    // A group without an entry leaves g null even though the call returns 0, so both are tested.
    // The number then stands in for the name.
    const bool named = ::getgrgid_r(info.st_gid, &entry, buffer.data(), buffer.size(), &g) == 0 && g;
    const std::string groupName = named ? g->gr_name : std::to_string(info.st_gid);
    char mode[8];
    std::snprintf(mode, sizeof mode, "%03o", static_cast<unsigned>(info.st_mode & 0777));
    std::string why = "mode " + std::string(mode) + ", group " + groupName;
    // The advice is given only when joining the group would help: the group bits must be exactly
    // read and write, as in mode 660. With 600, membership changes nothing, and only the mode and
    // group are reported.
    if ((info.st_mode & S_IRWXG) == (S_IRGRP | S_IWGRP) && !inGroup(info.st_gid))
        why += ": this user is not in the group " + groupName + " (sudo adduser $USER " + groupName
               + ", then log in again)";
    return why;
}

// What identifies a device node, whatever path leads to it: its device
// number, or for anything else its file.
using NodeKey = std::pair<std::uint64_t, std::uint64_t>;
// stat() follows links, so a by-id link, the /dev node and a /proc fd entry for one device give
// the same key. That lets holdersOf() match a path with what deviceHolders() found.
std::optional<NodeKey> nodeKey(const fs::path &path)
{
    struct stat info
    {};
    if (::stat(path.c_str(), &info) != 0)
        return std::nullopt;
    if (S_ISCHR(info.st_mode))
        return NodeKey{info.st_rdev, 0};
    // Adding 1 keeps the second number from being 0, which marks a character device. A file with
    // inode 41 gives 42 there, so it cannot be mistaken for a device whose number equals the file
    // system's.
    return NodeKey{info.st_dev, info.st_ino + 1};
}

// by-id links, by the device name they lead to.
std::map<std::string, std::string> byIdLinks(const fs::path &devRoot)
{
    std::map<std::string, std::string> links;
    std::error_code error;
    // Without a by-id folder the error code is set and the loop has nothing to visit, so the map
    // stays empty. If two links lead to one device, the one visited last is kept.
    for (const auto &entry : fs::directory_iterator(devRoot / "serial" / "by-id", error)) {
        const std::string target = linkName(entry.path());
        if (!target.empty())
            links[target] = entry.path().string();
    }
    return links;
}

// Takes the ep_ folders of one interface, such as ep_81. Sorting by address puts OUT endpoints
// before IN ones, as the direction bit adds 0x80: 0x02 comes before 0x81.
std::vector<UsbEndpoint> endpoints(const fs::path &interface)
{
    std::vector<UsbEndpoint> found;
    std::error_code error;
    for (const auto &entry : fs::directory_iterator(interface, error)) {
        if (entry.path().filename().string().rfind("ep_", 0) != 0)
            continue;
        found.push_back({hexNumber(firstLine(entry.path() / "bEndpointAddress")), firstLine(entry.path() / "type"),
                         hexNumber(firstLine(entry.path() / "wMaxPacketSize"))});
    }
    std::sort(found.begin(), found.end(), [](const auto &a, const auto &b) { return a.address < b.address; });
    return found;
}

std::string hidrawNode(const fs::path &interface, const fs::path &devRoot)
{
    std::error_code error;
    for (const auto &entry : fs::recursive_directory_iterator(interface, error)) {
        const std::string name = entry.path().filename().string();
        // The length test passes over the folder named plainly "hidraw" and accepts the numbered
        // entry inside it, such as hidraw0. The recursive iterator does not follow links to
        // folders, so the search stays below this interface.
        if (name.rfind("hidraw", 0) == 0 && name.size() > 6)
            return (devRoot / name).string();
    }
    return {};
}

// The pseudo-terminal index of a master descriptor, from its fdinfo.
std::optional<long> masterIndex(const fs::path &process, const std::string &fd)
{
    std::ifstream info(process / "fdinfo" / fd);
    std::string line;
    while (std::getline(info, line)) {
        // The prefix is 10 characters long, and strtol() skips the blank space that follows it
        // before reading the index.
        if (line.rfind("tty-index:", 0) == 0)
            return std::strtol(line.c_str() + 10, nullptr, 10);
    }
    return std::nullopt;
}

} // namespace

// Walks the numeric folders of procRoot and notes under each node key the programs that have it
// open. The result is a snapshot: a process that opens or closes a device later is not reflected.
DeviceHolders deviceHolders(const std::string &procRoot)
{
    DeviceHolders found;
    std::error_code error;
    for (const auto &process : fs::directory_iterator(procRoot, error)) {
        const std::string pid = process.path().filename().string();
        // This process is left out, so a device it has open itself is not reported as held by
        // another program.
        if (pid.empty() || !std::all_of(pid.begin(), pid.end(), ::isdigit) || std::to_string(::getpid()) == pid)
            continue;
        std::error_code fdError;
        fs::directory_iterator fds(process.path() / "fd", fdError);
        if (fdError) {
            // Only a refusal counts as unseen. A process that ended during the walk fails
            // differently and holds nothing any more.
            if (fdError == std::errc::permission_denied)
                ++found.unseen;
            continue;
        }
        std::vector<NodeKey> seen;
        std::vector<long> masters;                       // pseudo-terminals whose master it holds
        std::vector<std::pair<long, NodeKey>> terminals; // the slaves it holds, by index
        for (const auto &fd : fds) {
            std::error_code linkError;
            const std::string target = fs::read_symlink(fd.path(), linkError).string();
            if (target == "/dev/ptmx" || target == "/dev/pts/ptmx") {
                if (const auto index = masterIndex(process.path(), fd.path().filename().string()))
                    masters.push_back(*index);
                // Masters are kept by index and not by node, since opening the shared ptmx node
                // does not tell which pseudo-terminal was meant.
                continue;
            }
            const auto key = nodeKey(fd.path());
            // A process often has one node open through several descriptors, such as its standard
            // input and output. It is listed once for each node.
            if (!key || std::find(seen.begin(), seen.end(), *key) != seen.end())
                continue;
            seen.push_back(*key);
            if (target.rfind("/dev/pts/", 0) == 0)
                terminals.emplace_back(std::strtol(target.c_str() + 9, nullptr, 10), *key);
        }
        // Waits until all descriptors are read, because a slave may be listed before its master. A
        // process with the master of index 3 and /dev/pts/3 is dropped as a holder of that slave;
        // one with the slave alone is kept.
        for (const NodeKey &key : seen) {
            const auto terminal =
                std::find_if(terminals.begin(), terminals.end(), [&](const auto &t) { return t.second == key; });
            if (terminal != terminals.end()
                && std::find(masters.begin(), masters.end(), terminal->first) != masters.end())
                continue; // the pseudo-terminal's own other end
            found.byNode[key].push_back(pid + " (" + firstLine(process.path() / "comm") + ")");
        }
    }
    return found;
}

std::vector<std::string> holdersOf(const DeviceHolders &holders, const std::string &path)
{
    if (const auto key = nodeKey(path)) {
        if (const auto holder = holders.byNode.find(*key); holder != holders.byNode.end())
            return holder->second;
    }
    return {};
}

// Takes the holders and by-id links once and looks up each device in them. The serial devices must
// be gathered before the USB interfaces, which are checked against them.
DeviceSurvey surveyDevices(const SurveyRoots &roots)
{
    DeviceSurvey survey;
    const fs::path sys = roots.sys;
    const DeviceHolders held = deviceHolders(roots.proc);
    survey.unseenProcesses = held.unseen;
    const auto byId = byIdLinks(roots.dev);
    std::error_code error;
    for (const auto &entry : fs::directory_iterator(sys / "class" / "tty", error)) {
        const std::string name = entry.path().filename().string();
        std::error_code deviceError;
        // The link is resolved because usbDeviceAbove() climbs by parent folders: from the
        // unresolved path it would climb through class/tty and not through the USB device.
        const fs::path device = fs::canonical(entry.path() / "device", deviceError);
        // Virtual terminals and pseudo-terminals have no device; an 8250 port
        // with no hardware behind it has type 0.
        if (deviceError || (name.rfind("ttyS", 0) == 0 && firstLine(entry.path() / "type") == "0"))
            continue;
        SerialDevice serialDevice;
        serialDevice.name = name;
        serialDevice.path = (fs::path(roots.dev) / name).string();
        if (const auto link = byId.find(name); link != byId.end())
            serialDevice.byId = link->second;
        serialDevice.driver = linkName(entry.path() / "device" / "driver");
        serialDevice.usb = usbDeviceAbove(device, sys);
        serialDevice.whyNot = whyNotOpen(serialDevice.path);
        serialDevice.mayOpen = serialDevice.whyNot.empty();
        serialDevice.heldBy = holdersOf(held, serialDevice.path);
        survey.serial.push_back(std::move(serialDevice));
    }
    // Directory order is not fixed, so the list is sorted for a steady result. The order is that
    // of text: ttyUSB10 comes before ttyUSB2.
    std::sort(survey.serial.begin(), survey.serial.end(),
              [](const SerialDevice &a, const SerialDevice &b) { return a.name < b.name; });

    for (const auto &entry : fs::directory_iterator(sys / "bus" / "usb" / "devices", error)) {
        const std::string name = entry.path().filename().string();
        // A colon marks an interface, as in 1-1.2:1.0; the whole device is 1-1.2.
        if (name.find(':') == std::string::npos)
            continue;
        const int interfaceClass = hexNumber(firstLine(entry.path() / "bInterfaceClass"));
        // 0x03 is the HID class and 0xFF the vendor-specific one. A missing class file reads as 0
        // and is passed over too.
        if (interfaceClass != 0x03 && interfaceClass != 0xFF)
            continue;
        std::error_code canonicalError;
        const fs::path interface = fs::canonical(entry.path(), canonicalError);
        if (canonicalError)
            continue;
        UsbInterface usb;
        usb.sysName = name;
        usb.device = usbDeviceAbove(interface.parent_path(), sys).value_or(UsbDevice{});
        usb.number = hexNumber(firstLine(interface / "bInterfaceNumber"));
        usb.interfaceClass = interfaceClass;
        usb.subClass = hexNumber(firstLine(interface / "bInterfaceSubClass"));
        usb.protocol = hexNumber(firstLine(interface / "bInterfaceProtocol"));
        usb.driver = linkName(interface / "driver");
        usb.endpoints = endpoints(interface);
        usb.hidraw = hidrawNode(interface, roots.dev);
        // A vendor-specific interface that is a serial bridge is listed above.
        const bool serialBridge = std::any_of(survey.serial.begin(), survey.serial.end(), [&](const SerialDevice &s) {
            return s.usb && s.usb->sysName == usb.device.sysName;
        });
        // The comparison is by device, not by interface: once a device has a serial port listed,
        // its other HID and vendor-specific interfaces are left out as well.
        if (!serialBridge)
            survey.otherUsb.push_back(std::move(usb));
    }
    std::sort(survey.otherUsb.begin(), survey.otherUsb.end(),
              [](const UsbInterface &a, const UsbInterface &b) { return a.sysName < b.sysName; });
    return survey;
}

// Works on the result of surveyDevices(), relying on its mayOpen, heldBy and unseenProcesses, and
// writes only answersAt and probeNote.
void probe(DeviceSurvey &survey, bool force)
{
    const auto transport = makeSystemTransport();
    const Bytes request = encodeCommand(Command::Status);
    for (SerialDevice &device : survey.serial) {
        if (!device.mayOpen || !device.heldBy.empty()) {
            device.probeNote = device.mayOpen ? "held by another program: not asked" : "may not be opened";
            continue;
        }
        if (survey.unseenProcesses > 0 && !force) {
            device.probeNote = "not asked: it may be held by a process of another user, which cannot be looked "
                               "into (--probe --force asks anyway)";
            continue;
        }
        for (const int baud : SearchSpeeds) {
            if (transport->open(device.path, baud, true) != Transport::Outcome::Done) {
                device.probeNote = transport->error();
                // A failure to open ends the search for this device, and its error replaces the
                // note left by an earlier silent speed.
                break;
            }
            bool answered = false;
            if (transport->write(request, std::chrono::steady_clock::now() + ProbeWait) == Transport::Outcome::Done) {
                FrameScanner scanner;
                // Fixed before the loop, so bytes that keep coming at a wrong speed cannot prolong
                // the wait. Writing has its own 300 ms, which makes up to 600 ms a speed and 3 s
                // for a device silent at all five.
                const auto deadline = std::chrono::steady_clock::now() + ProbeWait;
                Bytes received;
                while (!answered && transport->read(received, deadline) == Transport::Outcome::Done) {
                    scanner.feed(received);
                    received.clear();
                    // One read may complete several frames, so the scanner is emptied before
                    // reading again. Noise and broken frames yield no answer and are passed over.
                    while (auto event = scanner.next()) {
                        const auto answer =
                            event->kind == ScanEvent::Kind::Frame ? answerFromBody(event->body) : std::nullopt;
                        if (answer && answer->sw3 == Sw3::Done)
                            answered = true;
                    }
                }
            }
            transport->release();
            if (answered) {
                device.answersAt = baud;
                // Removes the note of earlier silent speeds: a reader found at 9600 was first
                // noted as silent at 115200.
                device.probeNote.clear();
                break;
            }
            device.probeNote = "no answer to the status command at any speed";
        }
    }
}

} // namespace tessvik::serial
