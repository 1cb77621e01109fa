// SPDX-License-Identifier: MIT
#pragma once

#include "ReadingService.h"

#include <QDialog>
#include <QTimer>

#include <functional>

class QCheckBox;
class QPushButton;

namespace tessvik::service {

// Milliseconds of a monotonic clock.
using ConsentClock = std::function<qint64()>;

// Asks the user whether a web site may read cards, and what besides the
// card's text: allow once, always, or refuse. Photo and fingerprint data
// start unticked; closing the window refuses.
//
// A page chooses when the window appears, and may have the user typing at
// that moment: the window takes no input until it has been in front for a
// second (its buttons disabled, counting down), then gives the focus to
// 拒绝. The grant boxes and buttons take the focus from the pointer only, so
// no key can reach them until a click has; no button answers Enter.
class ConsentWindow : public QDialog
{
    Q_OBJECT

public:
    // How long the window takes no input after it is shown or comes to the front.
    static constexpr qint64 QuietMs = 1000;

    // CLOCK: the window's own when empty.
    explicit ConsentWindow(const QString &origin, ConsentClock clock = {}, QWidget *parent = nullptr);

    ConsentAnswer answer() const { return m_answer; }
    // Whether the window takes input.
    bool isListening() const { return m_listening; }

    void reject() override;

protected:
    bool event(QEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;

private:
    void quieten();
    void tick();
    void decide(ConsentAnswer::Kind kind);

    ConsentClock m_clock;
    qint64 m_quietSince = 0;
    bool m_listening = false;
    QTimer m_tick;
    QCheckBox *m_photo = nullptr;
    QCheckBox *m_fingerprint = nullptr;
    QPushButton *m_refuse = nullptr;
    QPushButton *m_once = nullptr;
    QPushButton *m_always = nullptr;
    ConsentAnswer m_answer;
};

// Shows a window for each question, one at a time; withdrawing a question
// closes its window without an answer. CLOCK: for tests.
ConsentAsker windowConsent(const ConsentClock &clock = {});

} // namespace tessvik::service
