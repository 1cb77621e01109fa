// SPDX-License-Identifier: MIT
#pragma once

#include <QLabel>

// A transparent field label over a card face. It lays its text out with the
// metrics of the Windows 黑体 font the window was drawn for (baseline at 0.86
// em, lines one em and two pixels apart), so the text fits the label's fixed
// height whatever CJK font stands in for it.
class CardLabel : public QLabel
{
    Q_OBJECT

public:
    using QLabel::QLabel;

protected:
    void paintEvent(QPaintEvent *event) override;
};
