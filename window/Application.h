// SPDX-License-Identifier: MIT
#pragma once

#include <QApplication>
#include <QTranslator>

#include <exception>
#include <functional>

namespace tessvik {

// The application object: maps the Windows font names to installed fonts,
// has Qt's own texts (button captions, dialogs) in Chinese like the rest of
// the window, and is the one place where an error that escapes a command is caught and shown
// by the default error report.
class TApplication : public QApplication
{
public:
    using ErrorReport = std::function<void(const QString &title, const QString &text)>;

    TApplication(int &argc, char **argv);

    bool notify(QObject *receiver, QEvent *event) override;

    // The executable's file name up to its first dot, every letter after the
    // first in lower case.
    static QString programTitle();
    static QString programTitle(const QString &executableFileName);

    // Shows an error in a modal box with an error icon; tests replace it.
    static void reportError(const std::exception &error);
    static void setErrorReport(ErrorReport report);

private:
    QTranslator m_qtTexts;
};

// The error's text as the report shows it, with a full stop added when it
// does not end in one.
QString errorReportText(const std::exception &error);

} // namespace tessvik
