// SPDX-License-Identifier: MIT
#include "JsonWriter.h"

#include "CardText.h"

#include <QLocale>

#include <cmath>

namespace tessvik::report {

// Appends JSON to one growing byte array and works out the commas from two pieces of state: a
// stack with one flag per open object or array, and a flag saying that a key was just written.
// Keys, values and opening brackets go through separate first, which reads and updates both.
// Callers must pair each begin with its end and write a key before each value in an object, as
// nothing here checks it.
void JsonWriter::separate()
{
    // The comma, if one was due, went in before the key, so its value takes none: {"a":1,"b":2}
    // gets its one comma ahead of "b".
    if (m_afterKey) {
        m_afterKey = false;
        return;
    }
    if (!m_first.empty()) {
        if (!m_first.back())
            m_text += ',';
        m_first.back() = false;
    }
}

void JsonWriter::open(char bracket)
{
    separate();
    m_text += bracket;
    m_first.push_back(true);
}

void JsonWriter::close(char bracket)
{
    // No call to separate here: the flag of the enclosing level was cleared when this bracket
    // opened, so the next sibling gets its comma.
    m_text += bracket;
    m_first.pop_back();
}

JsonWriter &JsonWriter::beginObject()
{
    open('{');
    return *this;
}

JsonWriter &JsonWriter::endObject()
{
    close('}');
    return *this;
}

JsonWriter &JsonWriter::beginArray()
{
    open('[');
    return *this;
}

JsonWriter &JsonWriter::endArray()
{
    close(']');
    return *this;
}

JsonWriter &JsonWriter::key(std::string_view name)
{
    separate();
    m_text += '"';
    m_text.append(name.data(), static_cast<qsizetype>(name.size()));
    m_text += "\":";
    m_afterKey = true;
    return *this;
}

JsonWriter &JsonWriter::value(const QString &text)
{
    separate();
    const QByteArray utf8 = wellFormed(text).toUtf8();
    m_text.reserve(m_text.size() + utf8.size() + 2);
    m_text += '"';
    // Runs that need no escape go in whole.
    const char *run = utf8.constData();
    const char *end = run + utf8.size();
    for (const char *p = run; p != end; ++p) {
        // Unsigned, or the bytes of a multi-byte UTF-8 character could be negative and pass for
        // control characters.
        const auto byte = static_cast<unsigned char>(*p);
        if (byte >= 0x20 && *p != '"' && *p != '\\')
            continue;
        // For a"b this appends a, the switch adds \", and the append after the loop adds b.
        m_text.append(run, p - run);
        run = p + 1;
        switch (*p) {
        case '"': m_text += "\\\""; break;
        case '\\': m_text += "\\\\"; break;
        case '\n': m_text += "\\n"; break;
        case '\r': m_text += "\\r"; break;
        case '\t': m_text += "\\t"; break;
        case '\b': m_text += "\\b"; break;
        case '\f': m_text += "\\f"; break;
        default: {
            static constexpr char hex[] = "0123456789abcdef";
            const char escape[] = {'\\', 'u', '0', '0', hex[byte >> 4], hex[byte & 0xF]};
            m_text.append(escape, sizeof escape);
        }
        }
    }
    m_text.append(run, end - run);
    m_text += '"';
    return *this;
}

JsonWriter &JsonWriter::value(std::string_view ascii)
{
    return value(QString::fromLatin1(ascii.data(), static_cast<qsizetype>(ascii.size())));
}

JsonWriter &JsonWriter::value(bool flag)
{
    separate();
    m_text += flag ? "true" : "false";
    return *this;
}

JsonWriter &JsonWriter::value(std::int64_t number)
{
    separate();
    m_text += QByteArray::number(static_cast<qlonglong>(number));
    return *this;
}

JsonWriter &JsonWriter::value(double number)
{
    // JSON has no form for infinity or NaN. null calls separate itself, so this must come before
    // the call below.
    if (!std::isfinite(number))
        return null();
    separate();
    m_text += QByteArray::number(number, 'g', QLocale::FloatingPointShortest);
    return *this;
}

JsonWriter &JsonWriter::null()
{
    separate();
    m_text += "null";
    return *this;
}

} // namespace tessvik::report
