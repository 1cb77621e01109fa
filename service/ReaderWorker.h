// SPDX-License-Identifier: MIT
#pragma once

#include "BuildVariant.h"
#include "ReadOptions.h"
#include "ReadRecorder.h"
#include "VendorLibraries.h"

#include <QByteArray>
#include <QString>
#include <QTemporaryDir>

#include <map>
#include <memory>
#include <optional>

namespace tessvik::service {

// A read as the service sends it: the command line's "read" object, with
// the photo as a JPEG in it instead of files.
struct ServiceRead
{
    QByteArray json;        // the command line's read object, with no photo files
    QByteArray jpeg;        // the photo, when the read made one
    bool cardFound = false; // the find call found a newly laid card
    QString error;          // why the read could not be made
};

// What a watch learns from one look at the reader.
struct WatchLook
{
    bool placed = false;   // a card laid since the watch's last placement (and read, as ServiceRead says)
    bool present = false;  // a card lies on the reader
    quint64 placement = 0; // the reader's placements counted so far
    std::optional<ServiceRead> read;
};

// The reader library seen from the service's reading thread: every call
// made from that one thread, one at a time. The photo decoder works on
// files: a read with the photo option passes through a private folder in the
// user's runtime folder (memory, not disk), emptied before the read returns.
class ReaderWorker
{
public:
    explicit ReaderWorker(BuildVariant variant);

    ServiceRead read(int portIndex, ReadOptions options);
    QByteArray readerInfo(int portIndex);
    // A watch's look: a read (only reported when it found a new card), and
    // when it found none, whether the card read before is still there. In
    // the re-read build a card found by any read or look (another page's
    // too) is placed for every watch that has not reported it (after
    // SEENPLACEMENT), and read for it when WITHREAD.
    WatchLook look(int portIndex, ReadOptions options, quint64 seenPlacement, bool withRead);

private:
    void emptyScratch();
    ServiceRead finish(report::ReadReport report);

    BuildVariant m_variant;
    // Per reader port: the cards found newly laid, by reads and looks alike.
    std::map<int, quint64> m_placements;
    VendorReaderLibrary m_reader;
    VendorPhotoDecoder m_decoder;
    VendorReaderManagement m_management;
    QTemporaryDir m_scratch;
    QString m_scratchPath;
    std::unique_ptr<report::ReadRecorder> m_recorder;
    std::unique_ptr<report::ReadRecorder> m_watchRecorder;
};

} // namespace tessvik::service
