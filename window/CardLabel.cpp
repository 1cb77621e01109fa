// SPDX-License-Identifier: MIT
#include "CardLabel.h"

#include <QFontMetricsF>
#include <QPainter>
#include <QTextLayout>

// Draws the label's text line by line through QTextLayout, taking line pitch and baseline from the
// em size rather than from the font's own line height; empty text paints nothing.
void CardLabel::paintEvent(QPaintEvent *)
{
    const QString shown = text();
    if (shown.isEmpty())
        return;
    QPainter painter(this);
    painter.setPen(palette().color(QPalette::WindowText));
    const qreal em = font().pixelSize() > 0 ? font().pixelSize() : QFontMetricsF(font()).height();
    const qreal baseline = 0.86 * em;

    QTextLayout layout(shown, font());
    QTextOption option(alignment() & Qt::AlignHorizontal_Mask);
    option.setWrapMode(wordWrap() ? QTextOption::WrapAtWordBoundaryOrAnywhere : QTextOption::NoWrap);
    layout.setTextOption(option);
    layout.beginLayout();
    for (qreal top = 0;; top += em + 2) {
        QTextLine line = layout.createLine();
        if (!line.isValid())
            break;
        line.setLineWidth(width());
        // A QTextLine is placed by its top edge, so the ascent is subtracted to land on the
        // baseline: at 16 pixels it lies 13.76 below each line's top, and the tops are 18 apart.
        line.setPosition(QPointF(0, top + baseline - line.ascent()));
    }
    layout.endLayout();
    layout.draw(&painter, QPointF(0, 0));
}
