// SPDX-License-Identifier: MIT
#pragma once

#include <QByteArray>
#include <QString>

#include <cstdint>

namespace tessvik {
class ReaderLibrary;
class ReaderManagement;
} // namespace tessvik

namespace tessvik::report {

// What the reader says of itself. status and infoStatus are the calls'
// statuses; nothing when the library lacks the calls.
struct ReaderIdentity
{
    std::int32_t port = 0;
    bool available = false;
    std::int32_t infoStatus = 0;
    QByteArray info; // 16 bytes when infoStatus is 144
    std::int32_t status = 0;
    QString detail; // the library's reason when a call failed
    bool ok() const { return available && infoStatus == 144 && status == 144; }
};

// Asks the reader on port for its management information (12 FF) and its
// status (11 FF).
ReaderIdentity queryReaderIdentity(const ReaderManagement &management, ReaderLibrary &library, std::int32_t port);

// "reader information (12 FF): 01 02 …" and the status, a line each.
QString identityText(const ReaderIdentity &identity);
// One "reader_info" JSON object.
QByteArray identityJson(const ReaderIdentity &identity);

} // namespace tessvik::report
