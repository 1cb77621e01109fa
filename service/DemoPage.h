// SPDX-License-Identifier: MIT
#pragma once

#include <QByteArray>

namespace tessvik::service {

// GET /demo: a page that reads the card's text through this service, with
// a policy that lets it talk to the service alone. It asks for the WebSocket
// subprotocol PROTOCOL, this instance's secret, which proves the page was
// served by this instance and not by whoever held the port before.
QByteArray demoAnswer(const QByteArray &protocol);

} // namespace tessvik::service
