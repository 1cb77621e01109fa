// SPDX-License-Identifier: MIT
#include "ReaderIdentity.h"

#include "JsonWriter.h"
#include "ReaderLibrary.h"
#include "ReasonText.h"

#include <array>

namespace tessvik::report {

// Asks a reader for its information and its status and renders the answers as text or JSON. A
// library without these calls ends the query early, and both renderers check available before they
// show any status. Otherwise both calls are made even if the first fails. The reason is fetched
// straight after the failing call, before another call is made, and a reason from the first call
// is kept over one from the second.
ReaderIdentity queryReaderIdentity(const ReaderManagement &management, ReaderLibrary &library, std::int32_t port)
{
    ReaderIdentity identity;
    identity.port = port;
    identity.available = management.available();
    if (!identity.available)
        return identity;
    std::array<unsigned char, 16> info{};
    identity.infoStatus = management.readerInfo(port, info.data());
    if (identity.infoStatus == 144)
        identity.info = QByteArray(reinterpret_cast<const char *>(info.data()), info.size());
    else
        identity.detail = library.failureReason(port);
    identity.status = management.readerStatus(port);
    if (identity.status != 144 && identity.detail.isEmpty())
        identity.detail = library.failureReason(port);
    return identity;
}

QString identityText(const ReaderIdentity &identity)
{
    QString out = QStringLiteral("port=%1\n").arg(identity.port);
    if (!identity.available)
        return out + QStringLiteral("reader information: not available with this reader library\n");
    // The bytes are shown only for status 144, as the query fills info in no other case.
    out += identity.infoStatus == 144
               ? QStringLiteral("reader information (12 FF): %1\n")
                     .arg(QString::fromLatin1(identity.info.toHex(' ').toUpper()))
               : QStringLiteral("reader information (12 FF): failed, status %1\n").arg(identity.infoStatus);
    out += QStringLiteral("reader status (11 FF): %1%2\n")
               .arg(identity.status)
               .arg(identity.status == 144 ? QStringLiteral(" (ready)") : QString());
    // The text form gives the reason in Chinese, while the JSON keeps the library's own words.
    if (!identity.detail.isEmpty())
        out += QStringLiteral("reason: %1\n").arg(reasonInChinese(identity.detail));
    return out;
}

QByteArray identityJson(const ReaderIdentity &identity)
{
    JsonWriter json;
    json.beginObject().key("type").value("reader_info").key("port").value(identity.port);
    json.key("available").value(identity.available).key("ok").value(identity.ok());
    json.key("info");
    // A null info means the library lacks the calls; an object with a null hex means the call was
    // made and failed.
    if (identity.available) {
        json.beginObject().key("status").value(identity.infoStatus).key("hex");
        // The JSON hex has no spaces, unlike the text form: bytes 01 and 0A give "010A" here and
        // "01 0A" there.
        identity.infoStatus == 144 ? json.value(QString::fromLatin1(identity.info.toHex().toUpper())) : json.null();
        json.endObject();
    } else {
        json.null();
    }
    json.key("status");
    // The status field is 0 when no call was made, so null is written to keep that apart from a
    // status the reader returned.
    identity.available ? json.value(identity.status) : json.null();
    json.key("detail");
    identity.detail.isEmpty() ? json.null() : json.value(identity.detail);
    json.endObject();
    return json.text();
}

} // namespace tessvik::report
