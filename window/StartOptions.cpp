// SPDX-License-Identifier: MIT
#include "StartOptions.h"

#include <QCommandLineParser>
#include <QCoreApplication>

#include <cstdio>

namespace tessvik {
namespace {

// Works out from the command line whether the program should end before it shows a window, and
// with which text and exit status. answerStartOptions() makes a short-lived application object,
// lets parseStartOptions() sort the arguments into an error, help, version or none of these, and
// prints the result. An exit status left unset means that the start goes on.
constexpr int UsageError = 2;

// The options every Qt GUI program takes, with whether each takes a value.
constexpr struct
{
    const char *name;
    // Must match how the option is really used: with false for platform, the word offscreen in
    // "-platform offscreen" would count as a positional argument and be refused.
    bool takesValue;
} QtOptions[] = {
    {"platform", true},      {"platformpluginpath", true},
    {"platformtheme", true}, {"plugin", true},
    {"qmljsdebugger", true}, {"qwindowgeometry", true},
    {"qwindowicon", true},   {"qwindowtitle", true},
    {"session", true},       {"display", true},
    {"geometry", true},      {"style", true},
    {"stylesheet", true},    {"dialogs", true},
    {"fontengine", true},    {"reverse", false},
    {"widgetcount", false},
};

void print(std::FILE *stream, const QString &text)
{
    const QByteArray bytes = text.toLocal8Bit();
    std::fwrite(bytes.constData(), 1, static_cast<std::size_t>(bytes.size()), stream);
    std::fflush(stream);
}

} // namespace

StartOptions parseStartOptions(const QStringList &arguments)
{
    QCommandLineParser parser;
    // Qt's options are written with one dash: -platform offscreen.
    parser.setSingleDashWordOptionMode(QCommandLineParser::ParseAsLongOptions);
    parser.setApplicationDescription(
        QStringLiteral("Tests a reader of the second-generation resident identity card: lay a card on the reader, "
                       "pick the port and the options, and press 读证.\n"
                       "Also takes Qt's own options, such as -platform and -style (see qt6options(7))."));
    // This also registers help-all, which has no option object here and is therefore looked up by
    // name below.
    const QCommandLineOption help = parser.addHelpOption();
    const QCommandLineOption version = parser.addVersionOption();
    for (const auto &qtOption : QtOptions) {
        // A non-empty value name is what makes the parser expect a value after the option.
        QCommandLineOption option(QString::fromLatin1(qtOption.name), QString(),
                                  qtOption.takesValue ? QStringLiteral("value") : QString());
        option.setFlags(QCommandLineOption::HiddenFromHelp);
        parser.addOption(option);
    }

    StartOptions start;
    const QString usage = QStringLiteral("Usage: %1 [options]\n").arg(QCoreApplication::applicationName());
    // parse() only reports a failure, where process() would print and exit by itself. Errors are
    // looked at before help and version, so --help with a stray argument still ends with status 2.
    if (!parser.parse(arguments)) {
        start.error = parser.errorText() + u'\n' + usage;
        start.exitStatus = UsageError;
    } else if (!parser.positionalArguments().isEmpty()) {
        start.error =
            QStringLiteral("Unexpected argument '%1'.\n").arg(parser.positionalArguments().constFirst()) + usage;
        start.exitStatus = UsageError;
    } else if (parser.isSet(help) || parser.isSet(QStringLiteral("help-all"))) {
        // The usage line names the program, not the path it was started by.
        start.output = parser.helpText();
        // Replaces the first line with its line break. If there were no break, indexOf() would
        // give -1 and nothing would be cut.
        start.output.replace(0, start.output.indexOf(u'\n') + 1, usage);
        start.exitStatus = 0;
    } else if (parser.isSet(version)) {
        start.output = QCoreApplication::applicationName() + u' ' + QCoreApplication::applicationVersion() + u'\n';
        start.exitStatus = 0;
    }
    return start;
}

std::optional<int> answerStartOptions(int argc, char **argv)
{
    StartOptions start;
    {
        // Qt allows one application object at a time, so this one must be gone before the caller
        // can create its own.
        const QCoreApplication console(argc, argv);
        start = parseStartOptions(QCoreApplication::arguments());
    }
    print(stdout, start.output);
    print(stderr, start.error);
    return start.exitStatus;
}

} // namespace tessvik
