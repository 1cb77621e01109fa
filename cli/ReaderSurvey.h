// SPDX-License-Identifier: MIT
#pragma once

#include "DeviceSurvey.h"
#include "PortMap.h"

#include <QByteArray>
#include <QString>

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace tessvik::cli {

// The devices a port table (SDTAPI_PORTS) maps to ports: whether each is
// there and this user may open it, opening none.
struct MappedDevices
{
    std::string setting;
    serial::PortTable table;
    std::vector<std::pair<std::int32_t, serial::SerialDevice>> devices; // by port
};
MappedDevices mappedDevices(const std::string &setting);
// Asks each mapped device this user may open for a reader's status, as
// serial::probe asks the surveyed ones.
void probe(MappedDevices &mapped);

// tessvik-cli --list-readers: the survey as text, one block per device, then
// the mapped devices when there are any.
QString surveyText(const serial::DeviceSurvey &survey, bool probed, const MappedDevices &mapped = {});
// The same as one JSON object ("type": "devices").
QByteArray surveyJson(const serial::DeviceSurvey &survey, bool probed, const MappedDevices &mapped = {});

} // namespace tessvik::cli
