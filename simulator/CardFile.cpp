// SPDX-License-Identifier: MIT
#include "CardFile.h"

#include <cctype>
#include <charconv>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>

#include <unistd.h>

namespace tessvik::simulator {
namespace {

// Turns the key = value text of a card file into a SimulatedCard. parseCardFile goes through the
// content twice, text_hex lines first and the rest after, and hands each pair to applyKey, which
// passes the keys it does not know itself to applySerialKey. The helpers convert one value at a
// time and throw Failure when it does not fit; parseCardFile catches that and returns an error
// with the line number in place of the card. The first bad line met therefore ends the parse, and
// no half-filled card gets out.
struct TextField
{
    const char *key;
    std::size_t offset;
    std::size_t units;
};

// Offsets count bytes and widths count UTF-16 units of two bytes, so the fields lie end to end:
// name covers bytes 0 to 29 and sex starts at 30. The last field ends at byte 220; the remaining
// 36 bytes keep what parseCardFile or text_hex put there.
constexpr TextField TextFields[] = {
    {"name", 0, 15}, {"sex", 30, 1},         {"nation", 32, 2},      {"birth", 36, 8},     {"address", 52, 35},
    {"id", 122, 18}, {"authority", 158, 15}, {"valid_from", 188, 8}, {"valid_to", 204, 8},
};

// Thrown while one value is applied and caught in parseCardFile. The message has no line number of
// its own; the catch adds it.
struct Failure
{
    std::string message;
};

// Carriage return counts as blank because getline leaves it at the end of each line of a CRLF
// file.
std::string trim(const std::string &s)
{
    const auto first = s.find_first_not_of(" \t\r");
    if (first == std::string::npos)
        return {};
    const auto last = s.find_last_not_of(" \t\r");
    return s.substr(first, last - first + 1);
}

template <typename T>
T number(const std::string &key, const std::string &value)
{
    T result{};
    const char *end = value.data() + value.size();
    const auto [ptr, ec] = std::from_chars(value.data(), end, result);
    // from_chars stops at the first character it cannot use, so the end check is what refuses
    // '12ms'. A minus sign is taken only for signed types: '-1' passes as a status but not as a
    // length.
    if (ec != std::errc() || ptr != end || value.empty())
        throw Failure{key + " takes a whole number, not '" + value + "'"};
    return result;
}

// Blanks are dropped before the digits are paired: '0A ff' gives the bytes 0A and FF, and an empty
// value gives no bytes.
std::vector<unsigned char> hexBytes(const std::string &key, const std::string &value)
{
    std::string digits;
    for (const char c : value) {
        if (c == ' ' || c == '\t')
            continue;
        if (!std::isxdigit(static_cast<unsigned char>(c)))
            throw Failure{key + " takes hexadecimal digits"};
        digits += c;
    }
    if (digits.size() % 2 != 0)
        throw Failure{key + " needs an even number of hexadecimal digits"};
    std::vector<unsigned char> bytes(digits.size() / 2);
    for (std::size_t i = 0; i < bytes.size(); ++i)
        bytes[i] = static_cast<unsigned char>(std::stoi(digits.substr(2 * i, 2), nullptr, 16));
    return bytes;
}

// Writes exactly width units, low byte first, filling up with spaces: '1' in a field of two units
// becomes 31 00 20 00. Units past width would be dropped silently, so units() refuses longer
// values beforehand.
void putUnits(unsigned char *out, const std::u16string &units, std::size_t width)
{
    for (std::size_t i = 0; i < width; ++i) {
        const char16_t u = i < units.size() ? units[i] : u' ';
        out[2 * i] = static_cast<unsigned char>(u & 0xFF);
        out[2 * i + 1] = static_cast<unsigned char>(u >> 8);
    }
}

// The width is measured in UTF-16 units, so a character above U+FFFF takes two places of the
// field.
std::u16string units(const std::string &key, const std::string &value, std::size_t width)
{
    const auto decoded = utf8ToUtf16(value);
    if (!decoded)
        throw Failure{key + " is not valid UTF-8"};
    if (decoded->size() > width)
        throw Failure{key + " is longer than its " + std::to_string(width) + " characters"};
    return *decoded;
}

// Reads a photo file of at most PhotoCapacity bytes; a device or a larger
// file is refused without reading it all.
std::vector<unsigned char> readPhotoFile(const std::string &path)
{
    std::error_code error;
    std::ifstream in;
    if (std::filesystem::is_regular_file(path, error))
        in.open(path, std::ios::binary);
    if (!in.is_open())
        throw Failure{"cannot open photo file '" + path + "'"};
    // Asks for one byte more than allowed: getting 1025 bytes proves the file too large. A shorter
    // file leaves the stream failed, so gcount tells how much arrived.
    std::vector<unsigned char> bytes(PhotoCapacity + 1);
    in.read(reinterpret_cast<char *>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    bytes.resize(static_cast<std::size_t>(in.gcount()));
    if (bytes.size() > PhotoCapacity)
        throw Failure{"photo file is larger than 1024 bytes"};
    return bytes;
}

const std::set<std::string> &serialCommands()
{
    static const std::set<std::string> names{"reset",  "status", "samid",       "find",
                                             "select", "read",   "fingerprint", "appended"};
    return names;
}

std::string serialCommand(const std::string &key, const std::string &name)
{
    std::string command = trim(name);
    if (serialCommands().count(command) == 0)
        throw Failure{key + ": unknown command '" + command + "'"};
    return command;
}

// An empty value gives an empty set. An empty item between two commas is refused as an unknown
// command, while a single comma at the end adds no item.
std::set<std::string> serialCommandList(const std::string &key, const std::string &value)
{
    std::set<std::string> commands;
    std::stringstream list(value);
    std::string item;
    while (std::getline(list, item, ','))
        commands.insert(serialCommand(key, item));
    return commands;
}

// "command:value", the command checked and the value returned.
std::pair<std::string, std::string> serialCommandValue(const std::string &key, const std::string &value)
{
    const auto colon = value.find(':');
    if (colon == std::string::npos)
        throw Failure{key + " takes COMMAND:VALUE"};
    return {serialCommand(key, value.substr(0, colon)), trim(value.substr(colon + 1))};
}

// Returns false only for a key it does not know, which applyKey reports; a bad value throws. A
// repeated key replaces the earlier value, except that serial_sw3, serial_raw and serial_delay_ms
// collect entries per command, the last one winning for the same command.
bool applySerialKey(SerialFaults &faults, const std::string &key, const std::string &value)
{
    if (key == "serial_garbage") {
        faults.garbage = hexBytes(key, value);
    } else if (key == "serial_bad_checksum") {
        faults.badChecksum = serialCommandList(key, value);
    } else if (key == "serial_split_ms") {
        faults.splitPauseMs = number<unsigned>(key, value);
        if (faults.splitPauseMs > 60000)
            throw Failure{"serial_split_ms is at most 60000"};
    } else if (key == "serial_silent") {
        faults.silent = serialCommandList(key, value);
    } else if (key == "serial_hangup") {
        faults.hangup = serialCommandList(key, value);
    } else if (key == "serial_sw3") {
        std::stringstream list(value);
        std::string item;
        while (std::getline(list, item, ',')) {
            const auto [command, sw3] = serialCommandValue(key, item);
            const auto bytes = hexBytes(key, sw3);
            if (bytes.size() != 1)
                throw Failure{key + " takes one hexadecimal byte per command"};
            faults.sw3[command] = bytes[0];
        }
    } else if (key == "serial_raw") {
        // The whole value is one command and its bytes, with no comma list, so several commands
        // need several serial_raw lines.
        const auto [command, hex] = serialCommandValue(key, value);
        faults.raw[command] = hexBytes(key, hex);
    } else if (key == "serial_delay_ms") {
        std::stringstream list(value);
        std::string item;
        while (std::getline(list, item, ',')) {
            const auto [command, ms] = serialCommandValue(key, item);
            faults.delayMs[command] = number<unsigned>(key, ms);
            if (faults.delayMs[command] > 60000)
                throw Failure{"serial_delay_ms is at most 60000"};
        }
    } else {
        return false;
    }
    return true;
}

void applyKey(SimulatedCard &card, const std::string &key, const std::string &value, const std::string &baseDir,
              bool &textHexSeen)
{
    // After text_hex the card keys are still accepted but change nothing, and their values are not
    // checked for UTF-8 or length.
    for (const TextField &field : TextFields) {
        if (key == field.key) {
            if (!textHexSeen)
                putUnits(card.text.data() + field.offset, units(key, value, field.units), field.units);
            return;
        }
    }
    if (key == "text_hex") {
        const auto bytes = hexBytes(key, value);
        if (bytes.size() != TextBlockBytes)
            throw Failure{"text_hex must give exactly 256 bytes"};
        std::copy(bytes.begin(), bytes.end(), card.text.begin());
        textHexSeen = true;
    } else if (key == "photo") {
        const std::string path = !value.empty() && value[0] == '/' ? value : baseDir + "/" + value;
        card.photo = readPhotoFile(path);
    } else if (key == "fingerprint") {
        card.fingerprint = hexBytes(key, value);
        if (card.fingerprint.size() > FingerprintCapacity)
            throw Failure{"fingerprint is longer than 1024 bytes"};
    } else if (key == "appended_address") {
        card.appendedAddress.assign(AppendedAddressUnits * 2, 0);
        putUnits(card.appendedAddress.data(), units(key, value, AppendedAddressUnits), AppendedAddressUnits);
        card.hasAppendedAddress = true;
    } else if (key == "text_len") {
        card.textLength = number<std::uint32_t>(key, value);
    } else if (key == "photo_len") {
        card.photoLength = number<std::uint32_t>(key, value);
    } else if (key == "fingerprint_len") {
        card.fingerprintLength = number<std::uint32_t>(key, value);
    } else if (key == "appended_len") {
        card.appendedLength = number<std::uint32_t>(key, value);
    } else if (key == "find") {
        card.findStatus = number<std::int32_t>(key, value);
    } else if (key == "select") {
        card.selectStatus = number<std::int32_t>(key, value);
    } else if (key == "read") {
        card.readStatus = number<std::int32_t>(key, value);
    } else if (key == "fingerprint_status") {
        card.fingerprintStatus = number<std::int32_t>(key, value);
    } else if (key == "appended_status") {
        card.appendedStatus = number<std::int32_t>(key, value);
    } else if (key == "ports") {
        // The list replaces the default port instead of adding to it; an empty value leaves no
        // ports.
        card.ports.clear();
        std::stringstream list(value);
        std::string item;
        while (std::getline(list, item, ','))
            card.ports.push_back(number<std::int32_t>(key, trim(item)));
    } else if (key == "latency_ms") {
        const auto ms = number<unsigned>(key, value);
        if (ms > 60000)
            throw Failure{"latency_ms is at most 60000"};
        card.latency = {ms, ms, ms, ms, ms};
    } else if (key == "reader_info") {
        const auto bytes = hexBytes(key, value);
        if (bytes.size() != card.readerInfo.size())
            throw Failure{"reader_info takes 16 bytes in hexadecimal"};
        std::copy(bytes.begin(), bytes.end(), card.readerInfo.begin());
    } else if (key == "reread") {
        if (value != "yes" && value != "no")
            throw Failure{"reread takes yes or no"};
        card.reread = value == "yes";
    } else if (!applySerialKey(card.serial, key, value)) {
        throw Failure{"unknown key '" + key + "'"};
    }
}

} // namespace

// The lead byte tells how many continuation bytes follow, and each of those adds six bits: E4 B8
// AD gives 4, then 0x138, then 0x4E2D. Empty text is valid and gives an empty string, not nullopt.
std::optional<std::u16string> utf8ToUtf16(const std::string &text)
{
    std::u16string out;
    std::size_t i = 0;
    while (i < text.size()) {
        const auto b = static_cast<unsigned char>(text[i]);
        std::size_t extra = 0;
        char32_t cp = 0;
        if (b < 0x80) {
            cp = b;
        } else if ((b & 0xE0) == 0xC0) {
            extra = 1;
            cp = b & 0x1F;
        } else if ((b & 0xF0) == 0xE0) {
            extra = 2;
            cp = b & 0x0F;
        } else if ((b & 0xF8) == 0xF0) {
            extra = 3;
            cp = b & 0x07;
        } else {
            return std::nullopt;
        }
        if (i + extra >= text.size())
            return std::nullopt;
        for (std::size_t k = 1; k <= extra; ++k) {
            const auto c = static_cast<unsigned char>(text[i + k]);
            if ((c & 0xC0) != 0x80)
                return std::nullopt;
            cp = (cp << 6) | (c & 0x3F);
        }
        static constexpr char32_t minimum[] = {0, 0x80, 0x800, 0x10000};
        // Refuses overlong forms, such as C0 80 for U+0000, as well as surrogates and values above
        // U+10FFFF.
        if (cp < minimum[extra] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF))
            return std::nullopt;
        if (cp >= 0x10000) {
            // Splits the code point into a surrogate pair: U+1F600 leaves 0xF600, whose upper bits
            // 0x3D give D83D and lower ten bits 0x200 give DE00.
            cp -= 0x10000;
            out += static_cast<char16_t>(0xD800 + (cp >> 10));
            out += static_cast<char16_t>(0xDC00 + (cp & 0x3FF));
        } else {
            out += static_cast<char16_t>(cp);
        }
        i += extra + 1;
    }
    return out;
}

std::string defaultCardFilePath()
{
    if (const char *path = std::getenv("SDTAPI_CARD"))
        return path;
    char exe[4096];
    const ssize_t n = readlink("/proc/self/exe", exe, sizeof exe - 1);
    if (n <= 0)
        return "card.ini";
    // readlink adds no terminating zero, so the length comes from n. The erase keeps the slash:
    // /opt/sim/reader becomes /opt/sim/.
    std::string dir(exe, static_cast<std::size_t>(n));
    dir.erase(dir.find_last_of('/') + 1);
    return dir + "card.ini";
}

ParsedCardFile parseCardFile(const std::string &content, const std::string &baseDir)
{
    SimulatedCard card;
    // Starts the block as 128 UTF-16 spaces, so fields the file does not name read as blank
    // instead of zero.
    for (std::size_t i = 0; i < TextBlockBytes; i += 2) {
        card.text[i] = ' ';
        card.text[i + 1] = 0;
    }
    bool textHexSeen = false;
    // text_hex replaces the card keys wherever it stands, so it is applied first.
    for (int pass = 0; pass < 2; ++pass) {
        std::istringstream lines(content);
        std::string line;
        int number = 0;
        while (std::getline(lines, line)) {
            ++number;
            const std::string stripped = trim(line);
            if (stripped.empty() || stripped[0] == '#')
                continue;
            // Only the first equals sign splits, so a value may contain more. A # after the start
            // of a line belongs to the value.
            const auto equals = stripped.find('=');
            if (equals == std::string::npos)
                return {std::nullopt, "line " + std::to_string(number) + ": expected key = value"};
            const std::string key = trim(stripped.substr(0, equals));
            const std::string value = trim(stripped.substr(equals + 1));
            if ((key == "text_hex") != (pass == 0))
                continue;
            try {
                applyKey(card, key, value, baseDir, textHexSeen);
            } catch (const Failure &failure) {
                return {std::nullopt, "line " + std::to_string(number) + ": " + failure.message};
            }
        }
    }
    return {card, {}};
}

} // namespace tessvik::simulator
