// SPDX-License-Identifier: MIT
#include "ReaderSurvey.h"

#include "JsonWriter.h"

#include <QStringList>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>

#include <unistd.h>

namespace tessvik::cli {

using report::JsonWriter;

namespace {

QString text(const std::string &s)
{
    return QString::fromStdString(s);
}

// Builds the one-line description of a USB device that surveyText prints for serial devices and
// for other interfaces alike. The ids are printed in every case, while the names and the serial
// number appear only when the device has them.
QString usbLine(const serial::UsbDevice &usb)
{
    QString line = QStringLiteral("USB %1:%2").arg(text(usb.vendorId), text(usb.productId));
    // With no manufacturer and the product "Reader" the join gives " Reader", which the trim turns
    // into "Reader". With both empty it gives a single blank, which trims to nothing and so leaves
    // out the brackets.
    const QString names = QStringList{text(usb.manufacturer), text(usb.product)}.join(u' ').trimmed();
    if (!names.isEmpty())
        line += QStringLiteral(" (%1)").arg(names);
    if (!usb.serial.empty())
        line += QStringLiteral(", serial number %1").arg(text(usb.serial));
    return line;
}

// Supplies the value for a key the caller has just written, so it has to write exactly one value
// on each path: null for a device that is not USB, one object otherwise. Empty strings inside the
// object stay empty strings rather than becoming null.
void writeUsb(JsonWriter &json, const std::optional<serial::UsbDevice> &usb)
{
    if (!usb) {
        json.null();
        return;
    }
    json.beginObject()
        .key("vendor_id")
        .value(text(usb->vendorId))
        .key("product_id")
        .value(text(usb->productId))
        .key("manufacturer")
        .value(text(usb->manufacturer))
        .key("product")
        .value(text(usb->product))
        .key("serial")
        .value(text(usb->serial))
        .endObject();
}

// Pads with zeros to at least two lower-case hex digits: 10 becomes "0a" and 255 becomes "ff". The
// width is a minimum, so a larger value is not cut.
QString hex2(int value)
{
    return QStringLiteral("%1").arg(value, 2, 16, QChar(u'0'));
}

} // namespace

// Builds one entry for each mapping in the parsed table, including paths that do not exist or may
// not be opened, so that the survey can say why a port will not work. Probe results stay unset
// here; probe() fills them in.
MappedDevices mappedDevices(const std::string &setting)
{
    MappedDevices mapped;
    mapped.setting = setting;
    mapped.table = serial::parsePortTable(setting);
    for (const auto &[port, path] : mapped.table.devices) {
        serial::SerialDevice device;
        device.path = path;
        char resolved[PATH_MAX];
        // When the path cannot be resolved, for example because the device is unplugged, name
        // stays empty. surveyText then leaves the resolved path out and surveyJson writes null for
        // it.
        if (::realpath(path.c_str(), resolved))
            device.name = resolved;
        // realpath may have left an error behind, so errno is cleared first and whyNot can only
        // describe the access check below.
        errno = 0;
        // access asks for read and write permission without opening the device, so neither its
        // line settings nor a program using it is disturbed.
        device.mayOpen = ::access(path.c_str(), R_OK | W_OK) == 0;
        if (!device.mayOpen)
            device.whyNot = std::strerror(errno != 0 ? errno : EACCES);
        mapped.devices.emplace_back(port, device);
    }
    return mapped;
}

// Wraps the mapped devices in a temporary survey so that serial::probe can treat them like
// surveyed ones, then copies the results back.
void probe(MappedDevices &mapped)
{
    serial::DeviceSurvey survey;
    for (const auto &[port, device] : mapped.devices)
        survey.serial.push_back(device);
    serial::probe(survey);
    // Results are matched by position, so this depends on serial::probe keeping the order of
    // survey.serial. Only the second half of each pair is replaced and the port number stays; the
    // double bound keeps the index inside the shorter vector.
    for (std::size_t i = 0; i < mapped.devices.size() && i < survey.serial.size(); ++i)
        mapped.devices[i].second = survey.serial[i];
}

// The probed flag must say whether probe ran on both the survey and the mapped devices, because
// answersAt and probeNote are only printed under it. Without it the text makes no claim about
// which device is a reader.
QString surveyText(const serial::DeviceSurvey &survey, bool probed, const MappedDevices &mapped)
{
    QString out;
    out += QStringLiteral("Serial devices:\n");
    if (survey.serial.empty())
        out += QStringLiteral("  none\n");
    for (const serial::SerialDevice &d : survey.serial) {
        out += QStringLiteral("  %1").arg(text(d.path));
        if (!d.byId.empty())
            out += QStringLiteral("  (%1)").arg(text(d.byId));
        out += u'\n';
        if (d.usb)
            out += QStringLiteral("    %1\n").arg(usbLine(*d.usb));
        out += QStringLiteral("    driver: %1\n").arg(d.driver.empty() ? QStringLiteral("none") : text(d.driver));
        out += d.mayOpen ? QStringLiteral("    this user may open it\n")
                         : QStringLiteral("    this user may not open it: %1\n").arg(text(d.whyNot));
        for (const std::string &holder : d.heldBy)
            out += QStringLiteral("    held by %1\n").arg(text(holder));
        if (probed) {
            // A value in answersAt is the sole mark of a reader, and it holds the speed at which
            // the device answered. Without one, probeNote gives the reason.
            out += d.answersAt
                       ? QStringLiteral("    answers the status command at %1 baud: a reader\n").arg(*d.answersAt)
                       : QStringLiteral("    not a reader: %1\n").arg(text(d.probeNote));
        }
    }
    out += QStringLiteral("USB interfaces that may be a reader (HID or vendor-specific class):\n");
    if (survey.otherUsb.empty())
        out += QStringLiteral("  none\n");
    for (const serial::UsbInterface &i : survey.otherUsb) {
        out += QStringLiteral("  %1  %2, interface %3\n").arg(text(i.sysName), usbLine(i.device)).arg(i.number);
        // All four values go into one arg call, which replaces the markers in a single pass, so a
        // percent sign in a driver name is not taken for a marker.
        out += QStringLiteral("    class %1 subclass %2 protocol %3, driver %4\n")
                   .arg(hex2(i.interfaceClass), hex2(i.subClass), hex2(i.protocol),
                        i.driver.empty() ? QStringLiteral("none") : text(i.driver));
        for (const serial::UsbEndpoint &e : i.endpoints) {
            // Bit 7 of a USB endpoint address gives the direction as seen from the host: 0x81
            // prints as "81 IN" and 0x02 as "02 OUT".
            out += QStringLiteral("    endpoint %1 %2 %3, %4 bytes\n")
                       .arg(hex2(e.address), (e.address & 0x80) ? QStringLiteral("IN") : QStringLiteral("OUT"),
                            text(e.type))
                       .arg(e.maxPacket);
        }
        if (!i.hidraw.empty())
            out += QStringLiteral("    %1\n").arg(text(i.hidraw));
    }
    if (survey.unseenProcesses > 0) {
        out += QStringLiteral("%1 processes could not be looked into (other users): a device may be held by one of "
                              "them without being listed as held.\n")
                   .arg(survey.unseenProcesses);
    }
    // Depends on the setting and not on the devices, so a setting that yields an error and no
    // device still shows up with its error.
    if (!mapped.setting.empty()) {
        out += QStringLiteral("Devices mapped in SDTAPI_PORTS (%1):\n").arg(text(mapped.setting));
        if (!mapped.table.error.empty())
            out += QStringLiteral("  %1\n").arg(text(mapped.table.error));
        for (const auto &[port, d] : mapped.devices) {
            out += QStringLiteral("  port %1: %2").arg(port).arg(text(d.path));
            // The resolved path is added only when it tells something new: a link /dev/reader0 to
            // /dev/ttyUSB0 shows both, a plain /dev/ttyUSB0 is not repeated.
            if (!d.name.empty() && d.name != d.path)
                out += QStringLiteral(" (%1)").arg(text(d.name));
            out += u'\n';
            out += d.mayOpen ? QStringLiteral("    this user may open it\n")
                             : QStringLiteral("    this user may not open it: %1\n").arg(text(d.whyNot));
            if (probed) {
                out += d.answersAt
                           ? QStringLiteral("    answers the status command at %1 baud: a reader\n").arg(*d.answersAt)
                           : QStringLiteral("    not a reader: %1\n").arg(text(d.probeNote));
            }
        }
    }
    if (!probed)
        out += QStringLiteral("Nothing was opened; --probe asks each serial device for a reader's status.\n");
    return out;
}

// What a probe found: the line speed a reader answered at, or why none did.
void writeProbe(JsonWriter &json, bool probed, const std::optional<int> &answersAt, const std::string &note)
{
    // Both keys are written whether or not a probe ran, so each device object has the same shape.
    // A null speed together with "probed": false means not asked, not that the device failed to
    // answer.
    json.key("answers_at_baud");
    if (probed && answersAt)
        json.value(*answersAt);
    else
        json.null();
    json.key("probe_note");
    probed && !note.empty() ? json.value(text(note)) : json.null();
}

// The object is built as one unbroken sequence in which each key needs exactly one value, object
// or array before the next key. Several chains end on an open key that the following statement
// completes, so statements cannot be moved or dropped singly. Empty by_id, why_not and hidraw
// become null, whereas an empty driver stays an empty string.
QByteArray surveyJson(const serial::DeviceSurvey &survey, bool probed, const MappedDevices &mapped)
{
    JsonWriter json;
    json.beginObject()
        .key("type")
        .value("devices")
        .key("probed")
        .value(probed)
        .key("unseen_processes")
        .value(survey.unseenProcesses)
        .key("serial")
        .beginArray();
    for (const serial::SerialDevice &d : survey.serial) {
        json.beginObject().key("path").value(text(d.path)).key("by_id");
        d.byId.empty() ? json.null() : json.value(text(d.byId));
        json.key("driver").value(text(d.driver)).key("usb");
        writeUsb(json, d.usb);
        json.key("may_open").value(d.mayOpen).key("why_not");
        d.whyNot.empty() ? json.null() : json.value(text(d.whyNot));
        json.key("held_by").beginArray();
        for (const std::string &holder : d.heldBy)
            json.value(text(holder));
        json.endArray();
        writeProbe(json, probed, d.answersAt, d.probeNote);
        json.endObject();
    }
    json.endArray().key("other_usb").beginArray();
    for (const serial::UsbInterface &i : survey.otherUsb) {
        json.beginObject().key("interface").value(text(i.sysName)).key("usb");
        writeUsb(json, i.device);
        // The class codes go out as plain numbers, where surveyText shows them in hex: 255 here is
        // "ff" there.
        json.key("number")
            .value(i.number)
            .key("class")
            .value(i.interfaceClass)
            .key("subclass")
            .value(i.subClass)
            .key("protocol")
            .value(i.protocol)
            .key("driver")
            .value(text(i.driver))
            .key("endpoints")
            .beginArray();
        for (const serial::UsbEndpoint &e : i.endpoints)
            json.beginObject()
                .key("address")
                .value(e.address)
                .key("type")
                .value(text(e.type))
                .key("max_packet")
                .value(e.maxPacket)
                .endObject();
        json.endArray().key("hidraw");
        i.hidraw.empty() ? json.null() : json.value(text(i.hidraw));
        json.endObject();
    }
    // Written even when nothing is mapped, as an empty array, so that a consumer can rely on the
    // key.
    json.endArray().key("mapped").beginArray();
    for (const auto &[port, d] : mapped.devices) {
        json.beginObject().key("port").value(port).key("path").value(text(d.path)).key("resolved");
        d.name.empty() ? json.null() : json.value(text(d.name));
        json.key("may_open").value(d.mayOpen).key("why_not");
        d.whyNot.empty() ? json.null() : json.value(text(d.whyNot));
        writeProbe(json, probed, d.answersAt, d.probeNote);
        json.endObject();
    }
    json.endArray().key("mapped_error");
    mapped.table.error.empty() ? json.null() : json.value(text(mapped.table.error));
    json.endObject();
    return json.text();
}

} // namespace tessvik::cli
