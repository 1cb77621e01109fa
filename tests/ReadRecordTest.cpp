// SPDX-License-Identifier: MIT
// What the record writes: JSON text escaped to the letter, valid UTF-8 from
// any card text.

#include "JsonWriter.h"

#include <QJsonDocument>
#include <QJsonObject>

#include <gtest/gtest.h>

using namespace tessvik::report;

namespace {

TEST(JsonWriter, EscapesControlsAndMakesLoneSurrogatesValid)
{
    const struct
    {
        const char *name;
        QString text;
        QByteArray json;
    } cases[] = {
        {"controls as \\u00XX, high half first", QString::fromLatin1("\x01\x1f\x10"), R"("\u0001\u001f\u0010")"},
        {"named escapes", QStringLiteral("\"\\\n\r\t\b\f"), R"("\"\\\n\r\t\b\f")"},
        {"DEL and text as they are", QStringLiteral("a\x7f张"), "\"a\x7f\xe5\xbc\xa0\""},
        {"a lone high surrogate", QString(QChar(0xD800)) + u'x', "\"\xef\xbf\xbdx\""},
        {"a lone low surrogate", QString(QChar(0xDC00)), "\"\xef\xbf\xbd\""},
        {"a pair stays", QString::fromUcs4(U"\U0001F600"), "\"\xf0\x9f\x98\x80\""},
    };
    for (const auto &c : cases) {
        JsonWriter json;
        json.value(c.text);
        EXPECT_EQ(json.text(), c.json) << c.name;
        // And it is JSON that reads back.
        JsonWriter object;
        object.beginObject().key("v").value(c.text).endObject();
        QJsonParseError error{};
        QJsonDocument::fromJson(object.text(), &error);
        EXPECT_EQ(error.error, QJsonParseError::NoError) << c.name;
    }
}

} // namespace
