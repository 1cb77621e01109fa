// SPDX-License-Identifier: MIT
#pragma once

#include <QPlainTextEdit>

#include <vector>

// The log: the user may edit it and undo those edits, but the lines the
// program appends are not edits. They stay out of the undo history, which
// would otherwise grow with every read. The program only ever appends at the
// end or clears, so a recorded edit's position stays true across appends;
// clearing forgets the history.
class LogMemo : public QPlainTextEdit
{
    Q_OBJECT

public:
    explicit LogMemo(QWidget *parent = nullptr);

    // The program's own changes.
    void appendLine(const QString &line);
    void clearLines();
    // Drops the oldest lines down to the last `lines`; like clearing, this
    // forgets the edit history, whose positions it would move.
    void keepLastLines(int lines);

    bool canUndoEdit() const { return !m_undo.empty(); }
    bool canRedoEdit() const { return !m_redo.empty(); }
    void undoEdit();
    void redoEdit();

protected:
    void keyPressEvent(QKeyEvent *event) override;
    void contextMenuEvent(QContextMenuEvent *event) override;

private:
    // Replacing `removed` at `position` by `added`, in raw document text
    // (paragraphs separated by U+2029).
    struct Edit
    {
        QString removed;
        QString added;
        int position = 0;
    };

    void contentsChanged(int position, int charsRemoved);
    void record(Edit edit);
    // Replays the last edit of `from` and moves it to `to`.
    void step(std::vector<Edit> &from, std::vector<Edit> &to, bool backwards);
    void replay(const Edit &edit, bool backwards);
    QString rawText(int position, int length) const;

    QString m_text; // the document's raw text, kept in step with every change
    std::vector<Edit> m_undo;
    std::vector<Edit> m_redo;
    bool m_ownChange = false;
};
