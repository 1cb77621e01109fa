// SPDX-License-Identifier: MIT
#include "Application.h"

#include "CommandError.h"

#include <QFileInfo>
#include <QFont>
#include <QLibraryInfo>
#include <QLocale>
#include <QMessageBox>

namespace tessvik {
namespace {

// Sets up Qt's texts and font substitutes at construction, then passes events through notify(),
// where a std::exception thrown by a handler ends in reportError(). That takes the title from the
// executable's name and the text from the error, and hands both to the one shared function kept
// here, which setErrorReport() replaces.
TApplication::ErrorReport &errorReport()
{
    static TApplication::ErrorReport report = [](const QString &title, const QString &text) {
        QMessageBox::critical(QApplication::activeWindow(), title, text);
    };
    return report;
}

} // namespace

TApplication::TApplication(int &argc, char **argv)
    : QApplication(argc, argv)
{
    // Without Qt's translations installed, its texts stay in English.
    if (m_qtTexts.load(QLocale(QLocale::Chinese, QLocale::China), QStringLiteral("qtbase"), QStringLiteral("_"),
                       QLibraryInfo::path(QLibraryInfo::TranslationsPath)))
        installTranslator(&m_qtTexts);
    // The window's fonts carry their Windows names; where those are not
    // installed, the Noto CJK fonts take their place.
    QFont::insertSubstitutions(QStringLiteral("宋体"), {QStringLiteral("SimSun"), QStringLiteral("Noto Serif CJK SC")});
    QFont::insertSubstitutions(QStringLiteral("黑体"), {QStringLiteral("SimHei"), QStringLiteral("Noto Sans CJK SC")});
}

bool TApplication::notify(QObject *receiver, QEvent *event)
{
    try {
        // An exception must not travel on into Qt's event loop. Once reported, the event counts as
        // handled and the program runs on.
        return QApplication::notify(receiver, event);
    } catch (const std::exception &error) {
        reportError(error);
    }
    return true;
}

QString TApplication::programTitle()
{
    return programTitle(QFileInfo(applicationFilePath()).fileName());
}

QString TApplication::programTitle(const QString &executableFileName)
{
    // "BENCH.v2.exe" gives "BENCH", then "Bench"; an empty name stays empty.
    const QString name = executableFileName.section(u'.', 0, 0);
    return name.left(1) + name.mid(1).toLower();
}

void TApplication::reportError(const std::exception &error)
{
    errorReport()(programTitle(), errorReportText(error));
}

void TApplication::setErrorReport(ErrorReport report)
{
    errorReport() = std::move(report);
}

QString errorReportText(const std::exception &error)
{
    // A CommandError carries its message as a QString; what() of other exceptions is bytes in the
    // local encoding and has to be converted.
    const auto *commandError = dynamic_cast<const CommandError *>(&error);
    QString text = commandError ? commandError->message() : QString::fromLocal8Bit(error.what());
    if (!text.endsWith(u'.') && !text.endsWith(u'。'))
        text += u'。';
    return text;
}

} // namespace tessvik
