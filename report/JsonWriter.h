// SPDX-License-Identifier: MIT
#pragma once

#include <QByteArray>
#include <QString>

#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

namespace tessvik::report {

// Writes one compact JSON text as UTF-8, keys in the order given. For the
// per-read objects of a stress run, where building a QJsonObject for every
// read costs more than the read itself. Strings are made well-formed first: a
// lone surrogate becomes U+FFFD.
class JsonWriter
{
public:
    JsonWriter &beginObject();
    JsonWriter &endObject();
    JsonWriter &beginArray();
    JsonWriter &endArray();
    // A key of ASCII letters, digits and "_": written as it is.
    JsonWriter &key(std::string_view name);

    JsonWriter &value(const QString &text);
    JsonWriter &value(std::string_view ascii);
    JsonWriter &value(const char *ascii) { return value(std::string_view(ascii)); }
    JsonWriter &value(bool flag);
    JsonWriter &value(std::int64_t number);
    JsonWriter &value(std::int32_t number) { return value(std::int64_t{number}); }
    JsonWriter &value(std::uint32_t number) { return value(std::int64_t{number}); }
    // Shortest text that reads back as the same double.
    JsonWriter &value(double number);
    JsonWriter &null();

    template <typename T>
    JsonWriter &value(const std::optional<T> &maybe)
    {
        return maybe ? value(*maybe) : null();
    }

    const QByteArray &text() const { return m_text; }

private:
    void separate();
    void open(char bracket);
    void close(char bracket);

    QByteArray m_text;
    std::vector<bool> m_first; // per open object or array: nothing written in it yet
    bool m_afterKey = false;
};

} // namespace tessvik::report
