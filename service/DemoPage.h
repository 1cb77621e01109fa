// SPDX-License-Identifier: MIT
#pragma once

#include <QByteArray>

namespace tessvik::service {

// GET /demo: a page that reads the card's text through this service, with
// a policy that lets it talk to the service alone.
QByteArray demoAnswer();

} // namespace tessvik::service
