// SPDX-License-Identifier: MIT
#include "LogMemo.h"

#include <QContextMenuEvent>
#include <QKeyEvent>
#include <QMenu>
#include <QTextCursor>

#include <algorithm>

// Keeps an editable log with its own undo history in place of the document's. Each change comes in
// through contentsChange, is measured against the mirror m_text, and is recorded as an Edit unless
// m_ownChange is set. Undo and redo move an Edit from one stack to the other and replay it with a
// cursor; that change takes the same path back, so the mirror follows it but nothing is recorded.
LogMemo::LogMemo(QWidget *parent)
    : QPlainTextEdit(parent)
{
    document()->setUndoRedoEnabled(false);
    connect(document(), &QTextDocument::contentsChange, this,
            [this](int position, int charsRemoved, int) { contentsChanged(position, charsRemoved); });
}

void LogMemo::appendLine(const QString &line)
{
    // contentsChange is delivered inside the call below, so raising the flag just around it is
    // enough to keep the line out of the undo history.
    m_ownChange = true;
    appendPlainText(line);
    m_ownChange = false;
}

void LogMemo::clearLines()
{
    m_ownChange = true;
    clear();
    m_ownChange = false;
    // The mirror must be as empty as the document, or the next change would be measured against
    // text that is gone.
    m_text.clear();
    m_undo.clear();
    m_redo.clear();
}

void LogMemo::keepLastLines(int lines)
{
    const int blocks = document()->blockCount();
    if (blocks <= lines)
        return;
    m_ownChange = true;
    QTextCursor cursor(document());
    // Each step takes in one line and its separator: with 2003 blocks and 2000 to keep, three
    // steps select the three oldest lines and stop at the start of the fourth.
    cursor.movePosition(QTextCursor::NextBlock, QTextCursor::KeepAnchor, blocks - lines);
    cursor.removeSelectedText();
    m_ownChange = false;
    m_undo.clear();
    m_redo.clear();
}

void LogMemo::undoEdit()
{
    step(m_undo, m_redo, true);
}

void LogMemo::redoEdit()
{
    step(m_redo, m_undo, false);
}

void LogMemo::step(std::vector<Edit> &from, std::vector<Edit> &to, bool backwards)
{
    if (from.empty())
        return;
    // The edit changes stacks first and is replayed from its new place. The replay does not reach
    // record(), which would otherwise clear the redo stack.
    to.push_back(std::move(from.back()));
    from.pop_back();
    replay(to.back(), backwards);
}

void LogMemo::keyPressEvent(QKeyEvent *event)
{
    // Caught before the base class, whose own undo works on the document history switched off in
    // the constructor.
    if (event->matches(QKeySequence::Undo)) {
        undoEdit();
        event->accept();
    } else if (event->matches(QKeySequence::Redo)) {
        redoEdit();
        event->accept();
    } else {
        QPlainTextEdit::keyPressEvent(event);
    }
}

void LogMemo::contextMenuEvent(QContextMenuEvent *event)
{
    QMenu *menu = createStandardContextMenu(event->pos());
    // The standard entries act on the document's own history, which is off.
    const auto takeOver = [&](const char *name, bool enabled, void (LogMemo::*action)()) {
        if (auto *entry = menu->findChild<QAction *>(QString::fromLatin1(name))) {
            // Drops the standard connections, so that a click does not also call the document's
            // undo or redo.
            entry->disconnect();
            entry->setEnabled(enabled && !isReadOnly());
            connect(entry, &QAction::triggered, this, action);
        }
    };
    takeOver("edit-undo", canUndoEdit(), &LogMemo::undoEdit);
    takeOver("edit-redo", canRedoEdit(), &LogMemo::redoEdit);
    menu->setAttribute(Qt::WA_DeleteOnClose);
    menu->popup(event->globalPos());
}

QString LogMemo::rawText(int position, int length) const
{
    QTextCursor cursor(document());
    cursor.setPosition(position);
    cursor.setPosition(position + length, QTextCursor::KeepAnchor);
    return cursor.selectedText();
}

void LogMemo::contentsChanged(int position, int charsRemoved)
{
    // The counts may take in the document's closing paragraph separator,
    // which the raw text has not: the lengths settle what really changed.
    const auto oldLength = static_cast<int>(m_text.size());
    const int newLength = document()->characterCount() - 1;
    position = std::clamp(position, 0, oldLength);
    const int removed = std::clamp(charsRemoved, 0, oldLength - position);
    // What was added follows from the lengths: if 2 characters go and the text grows from 5 to 6,
    // then 2 + 6 - 5 = 3 came in.
    const int added = std::clamp(removed + newLength - oldLength, 0, newLength - position);

    Edit edit{m_text.mid(position, removed), rawText(position, added), position};
    m_text.replace(position, removed, edit.added);
    if (!m_ownChange)
        record(std::move(edit));
}

void LogMemo::record(Edit edit)
{
    // A change reported wider than it was shrinks to what differs.
    qsizetype same = 0;
    const qsizetype shorter = std::min(edit.removed.size(), edit.added.size());
    while (same < shorter && edit.removed[same] == edit.added[same])
        ++same;
    // The tail may not run into the common start. When "aa" is reported as replaced by "aaa", same
    // is 2 and tail stays 0, which leaves one "a" inserted two places further on.
    qsizetype tail = 0;
    while (tail < shorter - same
           && edit.removed[edit.removed.size() - 1 - tail] == edit.added[edit.added.size() - 1 - tail])
        ++tail;
    edit.removed = edit.removed.mid(same, edit.removed.size() - same - tail);
    edit.added = edit.added.mid(same, edit.added.size() - same - tail);
    edit.position += static_cast<int>(same);
    if (edit.removed.isEmpty() && edit.added.isEmpty())
        return;

    // Redo positions hold only for the text the undo left behind, so a new edit drops them.
    m_redo.clear();
    // Typing on is one edit, as in any text field.
    if (!m_undo.empty() && edit.removed.isEmpty() && edit.added.size() == 1) {
        // With "abc" recorded at 10, a character typed at 13 joins it. A paragraph separator
        // starts a new edit, and the characters typed right after it join that one.
        Edit &last = m_undo.back();
        if (last.removed.isEmpty() && edit.position == last.position + static_cast<int>(last.added.size())
            && edit.added != QChar(QChar::ParagraphSeparator)) {
            last.added += edit.added;
            return;
        }
    }
    m_undo.push_back(std::move(edit));
}

void LogMemo::replay(const Edit &edit, bool backwards)
{
    const QString &from = backwards ? edit.added : edit.removed;
    const QString &to = backwards ? edit.removed : edit.added;
    m_ownChange = true;
    QTextCursor cursor(document());
    cursor.setPosition(edit.position);
    // Selects what the document holds now, so inserting replaces it; with nothing to insert, the
    // selection is just removed.
    cursor.setPosition(edit.position + static_cast<int>(from.size()), QTextCursor::KeepAnchor);
    cursor.insertText(to);
    m_ownChange = false;
    setTextCursor(cursor);
}
