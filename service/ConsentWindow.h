// SPDX-License-Identifier: MIT
#pragma once

#include "ReadingService.h"

#include <QDialog>

class QCheckBox;

namespace tessvik::service {

// Asks the user whether a web site may read cards, and what besides the
// card's text: allow once, always, or refuse. Photo and fingerprint data
// start unticked; closing the window refuses.
class ConsentWindow : public QDialog
{
    Q_OBJECT

public:
    explicit ConsentWindow(const QString &origin, QWidget *parent = nullptr);

    ConsentAnswer answer() const { return m_answer; }

private:
    void decide(ConsentAnswer::Kind kind);

    QCheckBox *m_photo = nullptr;
    QCheckBox *m_fingerprint = nullptr;
    ConsentAnswer m_answer;
};

// Shows a window for each question, one at a time.
ConsentAsker windowConsent();

} // namespace tessvik::service
