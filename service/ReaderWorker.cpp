// SPDX-License-Identifier: MIT
#include "ReaderWorker.h"

#include "PortMapping.h"
#include "ReaderIdentity.h"

#include <QDir>
#include <QFile>
#include <QStandardPaths>

#include <array>

namespace tessvik::service {
namespace {

constexpr std::int32_t Found = 159;
constexpr std::int32_t Done = 144;
constexpr std::int32_t SelectedAgain = 129;
// The photo's JPEG is far below this; a larger file is not sent.
constexpr qint64 MaxJpegBytes = qint64{1024} * 1024;

QString scratchTemplate()
{
    return QStandardPaths::writableLocation(QStandardPaths::RuntimeLocation)
           + QStringLiteral("/tessvik-service-XXXXXX");
}

} // namespace

ReaderWorker::ReaderWorker(BuildVariant variant)
    : m_variant(variant)
    , m_scratch(scratchTemplate())
{
    m_scratchPath = m_scratch.isValid() ? m_scratch.path() + u'/' : QString();
    if (m_scratch.isValid())
        QFile::setPermissions(m_scratch.path(), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    m_recorder = std::make_unique<report::ReadRecorder>(variant, m_reader, m_decoder, m_scratchPath);
    // A watch tells a card newly laid from one left lying by the find call:
    // it reads as the strict build does.
    m_watchRecorder = std::make_unique<report::ReadRecorder>(BuildVariant::Strict, m_reader, m_decoder, m_scratchPath);
}

void ReaderWorker::emptyScratch()
{
    if (m_scratchPath.isEmpty())
        return;
    QDir folder(m_scratchPath);
    for (const QString &name : folder.entryList(QDir::Files | QDir::Hidden | QDir::System))
        folder.remove(name);
}

ServiceRead ReaderWorker::finish(report::ReadReport report)
{
    ServiceRead result;
    result.cardFound = !report.calls.empty() && report.calls[0].status == Found;
    for (const QString &path : report.photoFiles) {
        QFile file(path);
        if (path.endsWith(QStringLiteral(".jpg")) && file.open(QIODevice::ReadOnly) && file.size() <= MaxJpegBytes)
            result.jpeg = file.readAll();
    }
    emptyScratch();
    // The files are gone: the photo travels in the message alone.
    report.photoFiles.clear();
    result.json = report::toJsonLine(report);
    return result;
}

ServiceRead ReaderWorker::read(int portIndex, ReadOptions options)
{
    if (options.photo && m_scratchPath.isEmpty())
        return {{}, {}, false, QStringLiteral("no private runtime folder for the photo decoder")};
    ServiceRead read = finish(m_recorder->read(portIndex, options));
    if (read.cardFound)
        ++m_placements[portIndex];
    return read;
}

QByteArray ReaderWorker::readerInfo(int portIndex)
{
    return report::identityJson(report::queryReaderIdentity(m_management, m_reader, portNumber(portIndex)));
}

WatchLook ReaderWorker::look(int portIndex, ReadOptions options, quint64 seenPlacement, bool withRead)
{
    WatchLook look;
    if (options.photo && m_scratchPath.isEmpty())
        options.photo = false;
    ServiceRead read = finish(m_watchRecorder->read(portIndex, options));
    quint64 &placements = m_placements[portIndex];
    if (read.cardFound) {
        look.placed = look.present = true;
        look.placement = ++placements;
        look.read = std::move(read);
        return look;
    }
    // The card read before answers a select as selected already.
    std::array<unsigned char, 256> response{};
    const std::int32_t status = m_reader.selectIDCard(portNumber(portIndex), response.data(), 1);
    look.present = status == SelectedAgain || status == Done;
    look.placement = placements;
    // Found by another read: this watch's news all the same, and read again.
    if (m_variant == BuildVariant::Reread && look.present && placements > seenPlacement) {
        look.placed = true;
        if (withRead) {
            look.read = finish(m_recorder->read(portIndex, options));
            if (look.read->cardFound)
                look.placement = ++placements;
        }
    }
    return look;
}

} // namespace tessvik::service
