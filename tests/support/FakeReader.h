// SPDX-License-Identifier: MIT
#pragma once

#include "Clock.h"
#include "ReaderLibrary.h"

#include <QString>

#include <algorithm>
#include <cstring>
#include <vector>

namespace tessvik::testing {

// A reader whose statuses and outputs a test sets. Every output is written
// through the caller's buffer pointer up to the size the test gives, so a test
// can also report lengths far past the data.
class FakeReader : public ReaderLibrary
{
public:
    std::int32_t findStatus = 159;
    std::int32_t selectStatus = 144;
    // readBaseMsg fills its buffers and lengths only while this is 144.
    std::int32_t readStatus = 144;
    std::int32_t fingerprintStatus = 144;
    std::int32_t appendedStatus = 159;

    std::vector<unsigned char> text = std::vector<unsigned char>(256, 0);
    // Set apart from the size of text: by default 256 bytes are written but 128 are reported.
    std::uint32_t textLength = 128;
    std::vector<unsigned char> photo;
    std::uint32_t photoLength = 0;
    std::vector<unsigned char> fingerprint;
    std::uint32_t fingerprintLength = 0;
    std::vector<unsigned char> appended;
    std::uint32_t appendedLength = 0;

    // Call names in order. A wrong flag adds an entry of its own, so this list can be longer than
    // ports.
    std::vector<std::string> calls;
    std::vector<std::int32_t> ports;
    QString reason; // the library's words for every failure

    std::int32_t startFindIDCard(std::int32_t port, unsigned char *, std::int32_t flag) override
    {
        record("find", port, flag);
        return findStatus;
    }
    std::int32_t selectIDCard(std::int32_t port, unsigned char *, std::int32_t flag) override
    {
        record("select", port, flag);
        return selectStatus;
    }
    std::int32_t readBaseMsg(std::int32_t port, unsigned char *t, std::uint32_t *tl, unsigned char *p,
                             std::uint32_t *pl, std::int32_t flag) override
    {
        record("read", port, flag);
        // With any other status the caller's buffers and lengths stay as they were.
        if (readStatus == 144) {
            // Copies at most 257 bytes: the default 256 all fit, while a 300-byte vector would be
            // cut.
            put(t, text, 257);
            *tl = textLength;
            put(p, photo, 1025);
            *pl = photoLength;
        }
        return readStatus;
    }
    std::int32_t readBaseFPMsg(std::int32_t port, unsigned char *t, std::uint32_t *tl, unsigned char *p,
                               std::uint32_t *pl, unsigned char *f, std::uint32_t *fl, std::int32_t flag) override
    {
        record("fingerprint", port, flag);
        // Unlike readBaseMsg, the outputs are written whatever the status, so a test can pair a
        // failing status with data.
        put(t, text, 257);
        *tl = textLength;
        put(p, photo, 1025);
        *pl = photoLength;
        put(f, fingerprint, 1025);
        *fl = fingerprintLength;
        return fingerprintStatus;
    }
    std::int32_t readNewAppMsg(std::int32_t port, unsigned char *a, std::uint32_t *al, std::int32_t flag) override
    {
        record("appended", port, flag);
        // Written whatever appendedStatus is, up to 71 bytes; appendedLength is reported as set,
        // even if larger.
        put(a, appended, 71);
        *al = appendedLength;
        return appendedStatus;
    }

    // Ignores the status: the answer is empty until the test sets reason.
    QString failureReason(std::int32_t) override { return reason; }

private:
    void record(const char *what, std::int32_t port, std::int32_t flag)
    {
        calls.emplace_back(what);
        ports.push_back(port);
        // An unexpected flag does not stop the call; it shows up when a test compares calls with
        // the exact list it expects.
        if (flag != 1)
            calls.emplace_back("bad flag");
    }
    // out must have room for the smaller of data.size() and capacity. An empty vector is skipped,
    // since its data() may be null, which memcpy must not be given.
    static void put(unsigned char *out, const std::vector<unsigned char> &data, std::size_t capacity)
    {
        if (!data.empty())
            std::memcpy(out, data.data(), std::min(data.size(), capacity));
    }
};

// A clock the test moves by hand; pauses advance it.
class ManualClock : public Clock
{
public:
    std::uint32_t now = 0;
    std::uint32_t step = 0; // added after every tickCount
    std::vector<std::uint32_t> pauses;

    // Returns the time before the step is added: with now 100 and step 5, two calls answer 100 and
    // 105. The sum wraps at 2^32.
    std::uint32_t tickCount() override
    {
        const std::uint32_t t = now;
        now += step;
        return t;
    }
    // Returns at once; only the recorded time moves, so code that waits runs without delay.
    void pause(std::uint32_t ms) override
    {
        pauses.push_back(ms);
        now += ms;
    }
};

// Builds a 256-byte text block from field texts, padding with spaces.
struct TextBlockBuilder
{
    std::vector<unsigned char> bytes = std::vector<unsigned char>(256, 0);

    TextBlockBuilder()
    {
        // Sets the low byte of each 16-bit unit and leaves the high byte 0, so a field never set
        // reads as spaces.
        for (std::size_t i = 0; i < bytes.size(); i += 2)
            bytes[i] = ' ';
    }
    // offset counts bytes and units counts 16-bit units, so offset + 2 * units must not pass 256.
    // Longer text is cut; shorter text is filled up with spaces, which also clears an earlier,
    // longer value.
    TextBlockBuilder &field(std::size_t offset, std::size_t units, const QString &text)
    {
        for (std::size_t i = 0; i < units; ++i) {
            const char16_t u =
                i < static_cast<std::size_t>(text.size()) ? text[static_cast<qsizetype>(i)].unicode() : u' ';
            // Low byte first: U+5F20 is stored as 0x20, 0x5F.
            bytes[offset + 2 * i] = static_cast<unsigned char>(u & 0xFF);
            bytes[offset + 2 * i + 1] = static_cast<unsigned char>(u >> 8);
        }
        return *this;
    }
    // The fields lie end to end, each starting at the previous offset plus twice its units: name
    // covers bytes 0 to 29, so sex starts at 30. validTo ends at 204 + 16 = 220, and the last 36
    // bytes stay spaces.
    TextBlockBuilder &name(const QString &t) { return field(0, 15, t); }
    TextBlockBuilder &sex(const QString &t) { return field(30, 1, t); }
    TextBlockBuilder &nation(const QString &t) { return field(32, 2, t); }
    TextBlockBuilder &birth(const QString &t) { return field(36, 8, t); }
    TextBlockBuilder &address(const QString &t) { return field(52, 35, t); }
    TextBlockBuilder &id(const QString &t) { return field(122, 18, t); }
    TextBlockBuilder &authority(const QString &t) { return field(158, 15, t); }
    TextBlockBuilder &validFrom(const QString &t) { return field(188, 8, t); }
    TextBlockBuilder &validTo(const QString &t) { return field(204, 8, t); }

    static TextBlockBuilder sample()
    {
        TextBlockBuilder b;
        b.name(QStringLiteral("张晓明"))
            .sex(QStringLiteral("1"))
            .nation(QStringLiteral("01"))
            .birth(QStringLiteral("19491231"))
            .address(QStringLiteral("北京市东城区景山前街四号"))
            .id(QStringLiteral("11010519491231002X"))
            .authority(QStringLiteral("北京市公安局东城分局"))
            .validFrom(QStringLiteral("20150708"))
            .validTo(QStringLiteral("长期"));
        return b;
    }
    // bytes is public and must not grow past 256, the size of the target; a shorter one leaves
    // zeros at the end.
    std::array<unsigned char, 256> array() const
    {
        std::array<unsigned char, 256> a{};
        std::copy(bytes.begin(), bytes.end(), a.begin());
        return a;
    }
};

} // namespace tessvik::testing
