// SPDX-License-Identifier: MIT
#pragma once

#include <QDir>
#include <QFile>
#include <QSaveFile>
#include <QString>
#include <QTemporaryDir>

#include <utility>
#include <vector>

#include <cstdlib>

namespace tessvik::testing {

// A card file in a fresh temporary folder, named to the simulated reader
// through SDTAPI_CARD. Every instance is a newly placed card.
class TempCardFile
{
public:
    explicit TempCardFile(const QByteArray &content = {})
    {
        if (!content.isNull())
            write(content);
        ::setenv("SDTAPI_CARD", QFile::encodeName(path()).constData(), 1);
    }
    ~TempCardFile() { ::unsetenv("SDTAPI_CARD"); }

    QString path() const { return m_dir.filePath(QStringLiteral("card.ini")); }
    QString dir() const { return m_dir.path(); }

    // Whole or not at all: the reader's thread may read the file at any moment.
    void write(const QByteArray &content) const
    {
        QSaveFile file(path());
        if (file.open(QIODevice::WriteOnly) && file.write(content) == content.size())
            file.commit();
    }
    void remove() const { QFile::remove(path()); }

    // The sample card with no latency, its photo block copied beside it,
    // and extra card file lines after it.
    QByteArray sampleCard(const QByteArray &extra = {}) const
    {
        const QString source = QStringLiteral(TESSVIK_SOURCE_DIR "/simulator/");
        QFile::copy(source + QStringLiteral("sample.wlt"), dir() + QStringLiteral("/sample.wlt"));
        QFile file(source + QStringLiteral("sample-card.ini"));
        if (!file.open(QIODevice::ReadOnly))
            return {};
        return file.readAll() + "latency_ms = 0\n" + extra;
    }

private:
    QTemporaryDir m_dir;
};

// The texts of a 2017 foreigner's permanent residence card, by byte offset.
inline std::vector<std::pair<int, QString>> foreignPermanentTexts()
{
    return {
        {0, QStringLiteral("ZHANG, SAN")}, {120, QStringLiteral("1")},        {122, QStringLiteral("USA110079102011")},
        {152, QStringLiteral("USA")},      {158, QStringLiteral("张三")},     {188, QStringLiteral("20170101")},
        {204, QStringLiteral("20270101")}, {220, QStringLiteral("19800704")}, {236, QStringLiteral("01")},
        {240, QStringLiteral("1100")},     {248, QStringLiteral("I")}};
}

// A card file whose text block holds these texts at these byte offsets, in
// UTF-16LE, the rest spaces; no latency.
inline QByteArray textBlockCard(const std::vector<std::pair<int, QString>> &texts)
{
    QByteArray block(256, '\0');
    for (int i = 0; i < 256; i += 2)
        block[i] = ' ';
    for (const auto &[offset, text] : texts) {
        for (int i = 0; i < text.size(); ++i) {
            block[offset + 2 * i] = static_cast<char>(text[i].unicode() & 0xFF);
            block[offset + 2 * i + 1] = static_cast<char>(text[i].unicode() >> 8);
        }
    }
    return "text_hex = " + block.toHex() + "\nlatency_ms = 0\n";
}

} // namespace tessvik::testing
