// SPDX-License-Identifier: MIT
// The survey of what is plugged in, over a sysfs, /dev and /proc of files.

#include "DeviceSurvey.h"
#include "ReaderSurvey.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

using namespace tessvik::serial;
namespace fs = std::filesystem;

namespace {

// The parent folders are made first, since an ofstream creates none and would fail here without a
// word. The added newline copies what sysfs and /proc give, so the survey has to strip it: "1a86"
// is stored as five bytes and still expected back as four.
void put(const fs::path &file, const std::string &content)
{
    fs::create_directories(file.parent_path());
    std::ofstream(file) << content << "\n";
}

// The link comes first and its target second, the reverse of create_symlink. The target is stored
// as given and need not exist, so a relative one is resolved from the folder of the link.
void link(const fs::path &at, const fs::path &target)
{
    fs::create_directories(at.parent_path());
    fs::create_symlink(target, at);
}

// A machine with a USB-serial bridge that a modem manager holds, a HID
// device, a legacy serial port with no hardware, and a virtual terminal.
struct Machine
{
    // Device folders lie under sys/devices, and the links in class/tty and bus/usb/devices lead to
    // them, as in a real sysfs. A survey that starts from a link has to follow it before it can
    // look at the folders above.
    Machine()
    {
        const fs::path sys = root() / "sys";
        const fs::path bridge = sys / "devices/pci0000:00/usb1/1-1";
        put(bridge / "idVendor", "1a86");
        put(bridge / "idProduct", "7523");
        put(bridge / "manufacturer", "QinHeng");
        put(bridge / "product", "USB Serial");
        // The same class as the interface of 4-1 below, so the class cannot tell the two apart.
        // What differs is the ttyUSB0 folder underneath, which puts this one among the serial
        // devices.
        put(bridge / "1-1:1.0/bInterfaceClass", "ff");
        fs::create_directories(bridge / "1-1:1.0/ttyUSB0");
        fs::create_directories(sys / "bus/usb-serial/drivers/ch341-uart");
        link(bridge / "1-1:1.0/ttyUSB0/driver", sys / "bus/usb-serial/drivers/ch341-uart");
        // The link ends two levels below the folder with idVendor (1-1, then 1-1:1.0, then
        // ttyUSB0), so the USB identity is found only by climbing.
        link(sys / "class/tty/ttyUSB0/device", bridge / "1-1:1.0/ttyUSB0");
        link(sys / "bus/usb/devices/1-1:1.0", bridge / "1-1:1.0");

        const fs::path legacy = sys / "devices/platform/serial8250/tty/ttyS1";
        fs::create_directories(legacy);
        link(sys / "class/tty/ttyS1/device", legacy);
        // To the Linux serial core type 0 is an unknown port: ttyS1 has a device link like a real
        // port, and only this value shows that nothing is behind it.
        put(sys / "class/tty/ttyS1/type", "0");
        // A virtual terminal has no device link at all, which is a different reason for leaving it
        // out than that of ttyS1.
        fs::create_directories(sys / "class/tty/tty0");

        const fs::path hid = sys / "devices/pci0000:00/usb2/2-1";
        put(hid / "idVendor", "0483");
        put(hid / "idProduct", "5750");
        put(hid / "product", "Card Reader");
        const fs::path interface = hid / "2-1:1.0";
        put(interface / "bInterfaceClass", "03");
        put(interface / "bInterfaceSubClass", "00");
        put(interface / "bInterfaceProtocol", "00");
        put(interface / "bInterfaceNumber", "00");
        put(interface / "ep_81/bEndpointAddress", "81");
        put(interface / "ep_81/type", "Interrupt");
        // sysfs writes this number in hexadecimal: "0040" is 0x40, the 64 bytes the tests expect,
        // not 40.
        put(interface / "ep_81/wMaxPacketSize", "0040");
        // Endpoint 02 is written after 81 but expected before it, so the result must not follow
        // the order of creation.
        put(interface / "ep_02/bEndpointAddress", "02");
        put(interface / "ep_02/type", "Interrupt");
        put(interface / "ep_02/wMaxPacketSize", "0040");
        // The survey can take the node's name only from this folder. No dev/hidraw3 is made, yet
        // that path is expected, so it must be reported without the node being there.
        fs::create_directories(interface / "0003:0483:5750.0001/hidraw/hidraw3");
        fs::create_directories(sys / "bus/hid/drivers/usbhid");
        link(interface / "driver", sys / "bus/hid/drivers/usbhid");
        link(sys / "bus/usb/devices/2-1:1.0", interface);
        // A reader with a vendor-specific (class ff) interface and no driver.
        const fs::path vendor = sys / "devices/pci0000:00/usb4/4-1";
        put(vendor / "idVendor", "abcd");
        put(vendor / "idProduct", "0001");
        put(vendor / "4-1:1.0/bInterfaceClass", "ff");
        put(vendor / "4-1:1.0/ep_01/bEndpointAddress", "01");
        put(vendor / "4-1:1.0/ep_01/type", "Bulk");
        link(sys / "bus/usb/devices/4-1:1.0", vendor / "4-1:1.0");
        // A hub's interface is neither.
        put(sys / "devices/usb3/3-0:1.0/bInterfaceClass", "09");
        // The hub is listed beside the other interfaces, so the survey does come across it and has
        // to drop it by its class, 09.
        link(sys / "bus/usb/devices/3-0:1.0", sys / "devices/usb3/3-0:1.0");

        // An ordinary file is enough for the check of access rights, but it is no character
        // device, and the probe test relies on that.
        put(root() / "dev/ttyUSB0", "");
        // Relative, as udev makes such links: from dev/serial/by-id two steps up lead to dev, and
        // so to dev/ttyUSB0.
        link(root() / "dev/serial/by-id/usb-1a86_USB_Serial-if00-port0", "../../ttyUSB0");
        put(root() / "proc/4321/comm", "ModemManager");
        // An open file shows up in /proc as a link from the descriptor's number to its path. The
        // folder name 4321 and the comm file together give the expected "4321 (ModemManager)".
        link(root() / "proc/4321/fd/7", root() / "dev/ttyUSB0");
    }
    fs::path root() const { return dir.path().toStdString(); }
    SurveyRoots roots() const { return {root() / "sys", root() / "dev", root() / "proc"}; }

    // The tree is deleted with this member, so a Machine must outlive every use of its paths. It
    // exists before the constructor's body runs, which is why root() can be called there.
    QTemporaryDir dir;
};

TEST(DeviceSurvey, SerialDevicesWithTheirUsbDeviceDriverAndHolder)
{
    Machine machine;
    const DeviceSurvey survey = surveyDevices(machine.roots());
    ASSERT_EQ(survey.serial.size(), 1u) << "no ttyS1 without hardware, no tty0";
    const SerialDevice &bridge = survey.serial[0];
    EXPECT_EQ(bridge.path, (machine.root() / "dev/ttyUSB0").string());
    EXPECT_EQ(bridge.byId, (machine.root() / "dev/serial/by-id/usb-1a86_USB_Serial-if00-port0").string());
    EXPECT_EQ(bridge.driver, "ch341-uart");
    ASSERT_TRUE(bridge.usb);
    EXPECT_EQ(bridge.usb->vendorId, "1a86");
    EXPECT_EQ(bridge.usb->productId, "7523");
    EXPECT_EQ(bridge.usb->manufacturer, "QinHeng");
    EXPECT_TRUE(bridge.mayOpen);
    // The whole list is compared, so a holder named twice would fail as well as a missing one.
    EXPECT_EQ(bridge.heldBy, std::vector<std::string>{"4321 (ModemManager)"});
}

TEST(DeviceSurvey, UsbInterfacesThatMayBeReaders)
{
    Machine machine;
    const DeviceSurvey survey = surveyDevices(machine.roots());
    // Folders are read in no set order, so the fixed indexes below hold only if the survey sorts
    // its result: 2-1:1.0 comes before 4-1:1.0.
    ASSERT_EQ(survey.otherUsb.size(), 2u) << "not the serial bridge, not the hub";
    const UsbInterface &vendor = survey.otherUsb[1];
    EXPECT_EQ(vendor.sysName, "4-1:1.0");
    EXPECT_EQ(vendor.interfaceClass, 0xFF) << "a vendor-specific interface may be a reader";
    EXPECT_EQ(vendor.device.vendorId, "abcd");
    const UsbInterface &hid = survey.otherUsb[0];
    EXPECT_EQ(hid.sysName, "2-1:1.0");
    EXPECT_EQ(hid.device.vendorId, "0483");
    EXPECT_EQ(hid.device.product, "Card Reader");
    EXPECT_EQ(hid.interfaceClass, 3);
    EXPECT_EQ(hid.driver, "usbhid");
    EXPECT_EQ(hid.hidraw, (machine.root() / "dev/hidraw3").string());
    ASSERT_EQ(hid.endpoints.size(), 2u);
    EXPECT_EQ(hid.endpoints[0].address, 0x02);
    // The top bit of an endpoint address means IN: 0x81 is endpoint 1 towards the host, 0x02 is
    // endpoint 2 away from it.
    EXPECT_EQ(hid.endpoints[1].address, 0x81);
    EXPECT_EQ(hid.endpoints[1].type, "Interrupt");
    EXPECT_EQ(hid.endpoints[1].maxPacket, 64);
}

TEST(DeviceSurvey, TextAndJson)
{
    Machine machine;
    const DeviceSurvey survey = surveyDevices(machine.roots());
    const QString text = tessvik::cli::surveyText(survey, false);
    EXPECT_TRUE(text.contains(u"USB 1a86:7523 (QinHeng USB Serial)"_qs)) << text.toStdString();
    EXPECT_TRUE(text.contains(u"held by 4321 (ModemManager)"_qs)) << text.toStdString();
    EXPECT_TRUE(text.contains(u"endpoint 81 IN Interrupt, 64 bytes"_qs)) << text.toStdString();
    EXPECT_TRUE(text.contains(u"Nothing was opened"_qs));

    QJsonParseError error{};
    const QJsonObject json = QJsonDocument::fromJson(tessvik::cli::surveyJson(survey, false), &error).object();
    ASSERT_EQ(error.error, QJsonParseError::NoError);
    EXPECT_EQ(json[u"type"_qs].toString(), u"devices"_qs);
    const QJsonObject serial = json[u"serial"_qs].toArray()[0].toObject();
    EXPECT_EQ(serial[u"usb"_qs][u"vendor_id"_qs].toString(), u"1a86"_qs);
    EXPECT_EQ(serial[u"held_by"_qs].toArray().size(), 1);
    // A missing key would be undefined, for which isNull() is false. The key must therefore be
    // present and hold null, as no device was asked here.
    EXPECT_TRUE(serial[u"answers_at_baud"_qs].isNull());
    const QJsonObject hid = json[u"other_usb"_qs].toArray()[0].toObject();
    EXPECT_EQ(hid[u"class"_qs].toInt(), 3);
    EXPECT_EQ(hid[u"endpoints"_qs].toArray()[1][u"max_packet"_qs].toInt(), 64);
}

TEST(DeviceSurvey, ProcessesOfOtherUsersAreSaidAndNoDeviceIsAskedUnlessForced)
{
    Machine machine;
    DeviceSurvey survey = surveyDevices(machine.roots());
    // Running as another user, /proc hides root's processes (a modem manager).
    survey.unseenProcesses = 3;
    // The known holder is removed so that the unseen processes are the only reason left for not
    // asking the device.
    survey.serial[0].heldBy.clear();
    const QString text = tessvik::cli::surveyText(survey, false);
    EXPECT_TRUE(text.contains(u"3 processes could not be looked into (other users)"_qs)) << text.toStdString();
    const QJsonObject json = QJsonDocument::fromJson(tessvik::cli::surveyJson(survey, false)).object();
    EXPECT_EQ(json[u"unseen_processes"_qs].toInt(), 3);
    // A fake /dev holds no character device: what matters is that it is not
    // opened at all.
    probe(survey);
    EXPECT_NE(survey.serial[0].probeNote.find("may be held by a process of another user"), std::string::npos)
        << survey.serial[0].probeNote;
    // Forcing passes over the doubt about other users and gets as far as the next check, which the
    // ordinary file fails. The same survey is used again, so the second call has to update the
    // note left by the first.
    probe(survey, true);
    EXPECT_NE(survey.serial[0].probeNote.find("not a character device"), std::string::npos)
        << survey.serial[0].probeNote;
}

} // namespace
