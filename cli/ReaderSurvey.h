#pragma once

#include "DeviceSurvey.h"

#include <QByteArray>
#include <QString>

#include <cstdint>

namespace tessvik::cli {

// tessvik-cli --list-readers: the survey as text, one block per device.
QString surveyText(const serial::DeviceSurvey &survey, bool probed);
// The same as one JSON object ("type": "devices").
QByteArray surveyJson(const serial::DeviceSurvey &survey, bool probed);

// tessvik-cli --reader-info: what the reader says of itself. status and
// infoStatus are the calls' statuses; nothing when the library lacks them.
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
QString identityText(const ReaderIdentity &identity);
QByteArray identityJson(const ReaderIdentity &identity);

} // namespace tessvik::cli
