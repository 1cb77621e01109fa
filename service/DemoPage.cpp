// SPDX-License-Identifier: MIT
#include "DemoPage.h"

#include "FrontDoor.h"

#include <QFile>

namespace tessvik::service {

QByteArray demoAnswer(const QByteArray &protocol)
{
    QFile page(QStringLiteral(":/tessvik-service/demo.html"));
    QByteArray body = page.open(QIODevice::ReadOnly) ? page.readAll() : QByteArray();
    body.replace("@DEMO_PROTOCOL@", protocol);
    // 'self' lets the page's WebSocket reach the host and port it came from
    // and nothing else; a source naming [::1] is not valid in either browser.
    const QByteArray policy = "default-src 'none'; script-src 'unsafe-inline'; style-src 'unsafe-inline'; "
                              "connect-src 'self'; frame-ancestors 'none'; form-action 'none'; base-uri 'none'";
    QByteArray answer = httpAnswer(200, "text/html; charset=utf-8", body);
    // The policy and a refusal to be framed, after the status line.
    const qsizetype lineEnd = answer.indexOf("\r\n") + 2;
    answer.insert(lineEnd, "Content-Security-Policy: " + policy
                               + "\r\nX-Frame-Options: DENY\r\n"
                                 "Referrer-Policy: no-referrer\r\n");
    // No other window may hold the page, and with it the secret: one that
    // opened it is cut off from it, as is any other origin's fetch; and a
    // service worker put at this origin by whoever served it before is
    // removed (with whatever else it stored there).
    answer.insert(lineEnd, "Cross-Origin-Opener-Policy: same-origin\r\n"
                           "Cross-Origin-Resource-Policy: same-origin\r\n"
                           "Clear-Site-Data: \"storage\"\r\n");
    return answer;
}

} // namespace tessvik::service
