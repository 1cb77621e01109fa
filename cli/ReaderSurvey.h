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

} // namespace tessvik::cli
