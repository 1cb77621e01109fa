// SPDX-License-Identifier: MIT
#include "CardFile.h"
#include "ReaderExtensions.h"
#include "sdtapi.h"
#include "support/TempCardFile.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <vector>

using tessvik::testing::TempCardFile;

namespace {

// Exercises the simulated reader through its C interface and checks the card-file parser and UTF-8
// decoder on their own. A test lays a card by writing a temporary card file, then calls the reader
// through small helpers that hand it guarded buffers and return its status code. The reader keeps
// state between calls, such as whether the card was already found, selected or read, so the order
// of calls within a test is part of what is tested. Writing a changed file starts that cycle
// again.
constexpr unsigned char Guard = 0xEE;

// A buffer of the capacity the program gives, followed by guard bytes that the
// reader must never touch.
struct Buffer
{
    // Both initialisers and the body use the parameter, not the member it hides, so they don't
    // depend on member order. Buffer(257) allocates 321 bytes: 0 to 256 are zeroed and 257 to 320
    // hold the guard value.
    explicit Buffer(std::size_t capacity)
        : bytes(capacity + 64, Guard)
        , capacity(capacity)
    {
        std::fill_n(bytes.begin(), capacity, 0);
    }
    unsigned char *data() { return bytes.data(); }
    bool guardIntact() const
    {
        // Notices an overrun only within the 64 bytes after the capacity, and only where the
        // written value differs from 0xEE.
        return std::all_of(bytes.begin() + static_cast<std::ptrdiff_t>(capacity), bytes.end(),
                           [](unsigned char b) { return b == Guard; });
    }
    std::vector<unsigned char> bytes;
    std::size_t capacity;
};

// The guard check is an EXPECT because gtest's ASSERT macros return without a value and so can't
// be used in a function that returns int. The status comes back even when the guard was hit.
int find(int port = 1001)
{
    Buffer response(256);
    const int status = SDT_StartFindIDCard(port, response.data(), 1);
    EXPECT_TRUE(response.guardIntact());
    return status;
}

int select(int port = 1001)
{
    Buffer response(256);
    const int status = SDT_SelectIDCard(port, response.data(), 1);
    EXPECT_TRUE(response.guardIntact());
    return status;
}

// Performs one base read on construction, so BaseRead().status is a complete call. The buffers are
// one byte larger than the 256 bytes of text and 1024 of photo, leaving room for a closing zero.
struct BaseRead
{
    Buffer text{257};
    Buffer photo{1025};
    // Starting from zero lets a test see that a refused read reported no length.
    unsigned textLength = 0;
    unsigned photoLength = 0;
    int status = 0;

    explicit BaseRead(int port = 1001)
    {
        status = SDT_ReadBaseMsg(port, text.data(), &textLength, photo.data(), &photoLength, 1);
        EXPECT_TRUE(text.guardIntact());
        EXPECT_TRUE(photo.guardIntact());
    }
};

// Ends in a newline so that a test can append further keys with a plain +.
const QByteArray Card = "# test card\n"
                        "name = 王五\n"
                        "sex = 2\n"
                        "nation = 03\n"
                        "birth = 20010203\n"
                        "id = 110105200102030012\n"
                        "valid_to = 长期\n"
                        "fingerprint = 0aff 10\n"
                        "appended_address = 新地址\n"
                        "latency_ms = 0\n";

// The offset counts bytes but the length counts UTF-16 units: offset 36 with 8 units covers bytes
// 36 to 51. The explicit length keeps padding in the result, and the offset must be even for
// char16_t access.
QString unitsAt(const Buffer &b, std::size_t offset, std::size_t units)
{
    return QString::fromUtf16(reinterpret_cast<const char16_t *>(b.bytes.data() + offset),
                              static_cast<qsizetype>(units));
}

TEST(SimulatedReader, CardKeysFillTheTextBlockPaddedWithSpaces)
{
    TempCardFile card(Card);
    ASSERT_EQ(find(), 159);
    ASSERT_EQ(select(), 144);
    BaseRead read;
    ASSERT_EQ(read.status, 144);
    // 128 is the 256-byte block counted in UTF-16 units, not bytes.
    EXPECT_EQ(read.textLength, 128u);
    EXPECT_EQ(read.photoLength, 0u);
    // Fields are fixed in width and follow one another: the name takes 15 units, or 30 bytes, so
    // the next field starts at 30. Two characters therefore need 13 spaces.
    EXPECT_EQ(unitsAt(read.text, 0, 15), u"王五"_qs + QString(13, u' '));
    EXPECT_EQ(unitsAt(read.text, 30, 1), u"2"_qs);
    EXPECT_EQ(unitsAt(read.text, 32, 2), u"03"_qs);
    EXPECT_EQ(unitsAt(read.text, 36, 8), u"20010203"_qs);
    EXPECT_EQ(unitsAt(read.text, 122, 18), u"110105200102030012"_qs);
    EXPECT_EQ(unitsAt(read.text, 204, 8), u"长期"_qs + QString(6, u' '));
    // The card has no key for this last field, so it must be all spaces. 220 + 36 bytes ends
    // exactly at 256, the index of the zero checked next.
    EXPECT_EQ(unitsAt(read.text, 220, 18), QString(18, u' '));
    EXPECT_EQ(read.text.bytes[256], 0);
}

TEST(SimulatedReader, ACardStaysOnTheReaderUntilTheFileChanges)
{
    TempCardFile card(Card);
    EXPECT_EQ(find(), 159);
    EXPECT_EQ(select(), 144);
    EXPECT_EQ(BaseRead().status, 144);
    // Still lying there.
    EXPECT_EQ(find(), 128);
    // 129 here against 128 below is how select tells a card already selected from an empty reader;
    // find answers 128 to both.
    EXPECT_EQ(select(), 129);
    EXPECT_EQ(BaseRead().status, 144);
    // A changed file is a newly placed card.
    card.write(Card + "# again\n");
    EXPECT_EQ(find(), 159);
    EXPECT_EQ(select(), 144);
    // A removed file is an empty reader.
    card.remove();
    EXPECT_EQ(find(), 128);
    EXPECT_EQ(select(), 128);
    EXPECT_EQ(BaseRead().status, 128);
}

TEST(SimulatedReader, RereadNoRefusesASecondBaseRead)
{
    TempCardFile card(Card + "reread = no\n");
    EXPECT_EQ(find(), 159);
    EXPECT_EQ(select(), 144);
    EXPECT_EQ(BaseRead().status, 144);
    EXPECT_EQ(find(), 128);
    EXPECT_EQ(select(), 129);
    // Find and select answer just as they do without the key; only the second read changes, from
    // 144 to 128.
    EXPECT_EQ(BaseRead().status, 128);
}

TEST(SimulatedReader, StatusOverrides)
{
    TempCardFile card(Card + "find = 2\nselect = 0\nread = 65\nappended_status = 144\n");
    EXPECT_EQ(find(), 2);
    EXPECT_EQ(select(), 0);
    BaseRead read;
    EXPECT_EQ(read.status, 65);
    EXPECT_EQ(read.textLength, 0u);
    Buffer address(71);
    unsigned length = 0;
    // Overrides the 159 that this call gives for the same card without appended_status.
    EXPECT_EQ(SDT_ReadNewAppMsg(1001, address.data(), &length, 1), 144);
}

TEST(SimulatedReader, OnlyTheListedPortsHaveAReader)
{
    TempCardFile card(Card + "ports = 3, 1001\n");
    EXPECT_EQ(find(5), 1);
    EXPECT_EQ(find(3), 159);
    EXPECT_EQ(select(5), 1);
    EXPECT_EQ(select(3), 144);
    EXPECT_EQ(BaseRead(8).status, 1);
}

TEST(SimulatedReader, NoCardFileMeansNoCardOnTheUsbReader)
{
    TempCardFile card;
    EXPECT_EQ(find(1001), 128);
    EXPECT_EQ(find(1), 1);
}

TEST(SimulatedReader, UnknownKeyIsReportedOnceAndTheReaderAnswersOne)
{
    TempCardFile card(Card + "colour = blue\n");
    ::testing::internal::CaptureStderr();
    // Capturing must already be on at this call, since the first one to meet the bad file prints
    // the message.
    EXPECT_EQ(find(), 1);
    EXPECT_EQ(find(), 1);
    EXPECT_EQ(select(), 1);
    EXPECT_EQ(BaseRead().status, 1);
    const std::string err = ::testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("unknown key 'colour'"), std::string::npos) << err;
    // Equal first and last positions mean a single occurrence. Both would also be npos if nothing
    // was printed, which the check before rules out.
    EXPECT_EQ(err.find("colour"), err.rfind("colour")) << "reported more than once: " << err;
}

TEST(SimulatedReader, FingerprintAndAppendedAddress)
{
    TempCardFile card(Card);
    // Finding is enough here: the read succeeds without a select in between.
    find();
    Buffer text(257), photo(1025), fingerprint(1025);
    unsigned textLength = 0, photoLength = 0, fingerprintLength = 0;
    EXPECT_EQ(SDT_ReadBaseFPMsg(1001, text.data(), &textLength, photo.data(), &photoLength, fingerprint.data(),
                                &fingerprintLength, 1),
              144);
    // "0aff 10" is three bytes, 0A FF 10; the space between digits is skipped.
    EXPECT_EQ(fingerprintLength, 3u);
    EXPECT_EQ(fingerprint.bytes[0], 0x0A);
    EXPECT_EQ(fingerprint.bytes[1], 0xFF);
    EXPECT_EQ(fingerprint.bytes[2], 0x10);
    EXPECT_TRUE(text.guardIntact() && photo.guardIntact() && fingerprint.guardIntact());

    Buffer address(71);
    unsigned length = 0;
    EXPECT_EQ(SDT_ReadNewAppMsg(1001, address.data(), &length, 1), 159);
    // 35 units fill 70 of the 71 bytes: three characters and 32 spaces.
    EXPECT_EQ(length, 35u);
    EXPECT_EQ(unitsAt(address, 0, 35), u"新地址"_qs + QString(32, u' '));
    EXPECT_TRUE(address.guardIntact());
}

TEST(SimulatedReader, OversizedLengthsAreReportedButNeverWritten)
{
    // Fills the photo area to its last byte, so index 1023 must be 'P' and index 1024 still zero
    // although the card claims a length of 99999.
    const QByteArray photo(1024, 'P');
    TempCardFile card;
    QFile photoFile(card.dir() + u"/full.wlt"_qs);
    ASSERT_TRUE(photoFile.open(QIODevice::WriteOnly));
    photoFile.write(photo);
    photoFile.close();
    // 'B' is a hexadecimal digit, so 2048 of them give 1024 bytes of 0xBB, a full fingerprint
    // buffer. 4294967295 is the largest value a 32-bit unsigned length can carry.
    card.write(Card + "photo = full.wlt\nfingerprint = " + QByteArray(2048, 'B')
               + "\ntext_len = 4000000000\nphoto_len = 99999\nfingerprint_len = 70000\nappended_len = 4294967295\n");
    ASSERT_EQ(find(), 159);
    BaseRead read;
    EXPECT_EQ(read.textLength, 4000000000u);
    EXPECT_EQ(read.photoLength, 99999u);
    EXPECT_EQ(read.photo.bytes[1023], 'P');
    EXPECT_EQ(read.photo.bytes[1024], 0);

    Buffer text(257), photoOut(1025), fingerprint(1025);
    unsigned textLength = 0, photoLength = 0, fingerprintLength = 0;
    SDT_ReadBaseFPMsg(1001, text.data(), &textLength, photoOut.data(), &photoLength, fingerprint.data(),
                      &fingerprintLength, 1);
    EXPECT_EQ(fingerprintLength, 70000u);
    EXPECT_TRUE(fingerprint.guardIntact());
    EXPECT_EQ(fingerprint.bytes[1024], 0);

    Buffer address(71);
    unsigned length = 0;
    SDT_ReadNewAppMsg(1001, address.data(), &length, 1);
    EXPECT_EQ(length, 4294967295u);
    EXPECT_EQ(address.bytes[70], 0);
}

TEST(SimulatedReader, TextHexReplacesTheCardKeys)
{
    // Builds 00 01 02 up to ff, padding single digits (10 becomes "0a"). Each byte equals its
    // index, so a shifted or swapped byte shows, and the zero at the start catches copying that
    // stops at a zero.
    QByteArray hex;
    for (int i = 0; i < 256; ++i)
        hex += QByteArray::number(i, 16).rightJustified(2, '0');
    TempCardFile card("name = 被替换\ntext_hex = " + hex + "\nlatency_ms = 0\n");
    ASSERT_EQ(find(), 159);
    BaseRead read;
    for (int i = 0; i < 256; ++i)
        ASSERT_EQ(read.text.bytes[static_cast<std::size_t>(i)], i);
}

TEST(CardFile, ErrorsNameTheLine)
{
    const struct
    {
        const char *content;
        const char *error;
    } cases[] = {
        {"name = 一二三四五六七八九十一二三四五六\n", "line 1: name is longer than its 15 characters"},
        {"# c\nid\n", "line 2: expected key = value"},
        {"fingerprint = 0g\n", "line 1: fingerprint takes hexadecimal digits"},
        {"fingerprint = 0a1\n", "line 1: fingerprint needs an even number of hexadecimal digits"},
        {"text_hex = 00\n", "line 1: text_hex must give exactly 256 bytes"},
        {"find = many\n", "line 1: find takes a whole number, not 'many'"},
        {"text_len = -1\n", "line 1: text_len takes a whole number, not '-1'"},
        {"photo = missing.wlt\n", "line 1: cannot open photo file '/nonexistent/missing.wlt'"},
        {"reread = maybe\n", "line 1: reread takes yes or no"},
        {"photo = /dev/zero\n", "line 1: cannot open photo file '/dev/zero'"},
        {"photo = /\n", "line 1: cannot open photo file '/'"},
        {"name = \xff\xfe\n", "line 1: name is not valid UTF-8"},
        {"name = \xe4\xb8\n", "line 1: name is not valid UTF-8"},
        {"name = \xed\xa0\x80\n", "line 1: name is not valid UTF-8"},
    };
    for (const auto &c : cases) {
        const auto parsed = tessvik::simulator::parseCardFile(c.content, "/nonexistent");
        EXPECT_FALSE(parsed.card) << c.content;
        EXPECT_EQ(parsed.error, c.error);
    }
}

TEST(CardFile, Utf8Decoding)
{
    using tessvik::simulator::utf8ToUtf16;
    EXPECT_EQ(utf8ToUtf16("a中"), std::u16string(u"a中"));
    // Lies beyond U+FFFF, so the four bytes must become a surrogate pair of two units.
    EXPECT_EQ(utf8ToUtf16("\xf0\x9f\x98\x80"), std::u16string(u"\U0001F600"));
    EXPECT_FALSE(utf8ToUtf16("\xc0\x80"));         // overlong
    EXPECT_FALSE(utf8ToUtf16("\xf4\x90\x80\x80")); // past U+10FFFF
}

} // namespace

TEST(SimulatedReader, TheReadersManagementCalls)
{
    TempCardFile card(Card + "reader_info = 00 11 22 33 44 55 66 77 88 99 AA BB CC DD EE FF\n");
    std::array<unsigned char, 16> info{};
    EXPECT_EQ(tessvik_reader_info(1001, info.data()), 144);
    EXPECT_EQ(info[1], 0x11);
    EXPECT_EQ(info[15], 0xFF);
    EXPECT_EQ(tessvik_reader_status(1001), 144);
    EXPECT_EQ(tessvik_reader_status(3), 1) << "no reader on port 3";
    EXPECT_EQ(find(), 159);
    // Shows that the card counts as found before the reset; otherwise the 159 after it would prove
    // nothing.
    EXPECT_EQ(find(), 128);
    // A reset module finds the card on it anew.
    EXPECT_EQ(tessvik_reset_reader(1001), 144);
    EXPECT_EQ(find(), 159);
}
