// SPDX-License-Identifier: MIT
// The window programs' command line, run as processes with no window system
// to be had: a program that started one would abort.

#include <QProcess>
#include <QProcessEnvironment>

#include <gtest/gtest.h>

namespace {

// An exit code of -1 marks a program that crashed, since a program's own codes lie between 0 and
// 255.
struct ProgramRun
{
    int exitCode = -1;
    QString out;
    QString err;
};

ProgramRun run(const char *program, const QStringList &arguments)
{
    QProcess process;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    // The platform is forced and both display variables are removed, so the result is the same on
    // a desktop as on a build machine. Anything that starts the window system has to fail.
    environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
    environment.remove(QStringLiteral("DISPLAY"));
    environment.remove(QStringLiteral("WAYLAND_DISPLAY"));
    process.setProcessEnvironment(environment);
    process.start(QString::fromUtf8(program), arguments);
    process.waitForFinished(30000);
    // The exit code means something only after a normal exit, so a crash is turned into -1 here.
    return {process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1,
            QString::fromUtf8(process.readAllStandardOutput()), QString::fromUtf8(process.readAllStandardError())};
}

struct Program
{
    const char *path;
    const char *name;
};

// Each path is fixed when the test is built. The name beside it is what the program must call
// itself in its messages.
const Program Programs[] = {{TESSVIK_STRICT, "tessvik"}, {TESSVIK_REREAD, "tessvik-reread"}};

TEST(ProgramCommandLine, HelpAndVersionNeedNoDisplay)
{
    for (const Program &program : Programs) {
        const QString name = QString::fromUtf8(program.name);
        for (const char *option : {"--help", "-h"}) {
            const ProgramRun help = run(program.path, {QString::fromUtf8(option)});
            EXPECT_EQ(help.exitCode, 0) << program.name << ' ' << option << ": " << help.err.toStdString();
            EXPECT_TRUE(help.out.startsWith(u"Usage: "_qs + name + u" [options]\n"_qs)) << help.out.toStdString();
            EXPECT_TRUE(help.out.contains(u"--version"_qs));
            EXPECT_FALSE(help.out.contains(u"--platformtheme"_qs)) << "Qt's options stay out of the list";
        }
        for (const char *option : {"--version", "-v"}) {
            const ProgramRun version = run(program.path, {QString::fromUtf8(option)});
            EXPECT_EQ(version.exitCode, 0) << program.name << ' ' << option;
            // The whole output is compared, so a warning or an extra line on standard output would
            // fail too.
            EXPECT_EQ(version.out, name + u" " TESSVIK_VERSION "\n"_qs);
        }
    }
}

TEST(ProgramCommandLine, QtsOwnOptionsAreTaken)
{
    // Three forms of option are mixed: a value as the next argument, a value after an equals sign,
    // and no value. If "offscreen" were not taken as the value of -platform, it would be refused
    // as an unexpected argument.
    const ProgramRun version =
        run(TESSVIK_STRICT, {u"-platform"_qs, u"offscreen"_qs, u"-style=fusion"_qs, u"-reverse"_qs, u"--version"_qs});
    EXPECT_EQ(version.exitCode, 0) << version.err.toStdString();
    EXPECT_EQ(version.out, u"tessvik " TESSVIK_VERSION "\n"_qs);
}

TEST(ProgramCommandLine, AnythingElseIsRefusedWithTheUsageLine)
{
    const struct
    {
        QStringList arguments;
        QString message;
    } cases[] = {
        {{u"--bogus"_qs}, u"Unknown option 'bogus'."_qs},
        {{u"-x"_qs}, u"Unknown option 'x'."_qs},
        {{u"card.ini"_qs}, u"Unexpected argument 'card.ini'."_qs},
        {{u"-platform"_qs}, u"Missing value after '-platform'."_qs},
    };
    for (const auto &c : cases) {
        const ProgramRun refused = run(TESSVIK_REREAD, c.arguments);
        // Wrong usage ends with 2, which scripts can tell from the 1 for a missing display.
        // Standard output stays empty, so a pipe never receives the complaint.
        EXPECT_EQ(refused.exitCode, 2) << c.arguments.join(u' ').toStdString();
        EXPECT_TRUE(refused.out.isEmpty());
        // The message comes first, then the usage line, and nothing else: the full help is not
        // printed.
        EXPECT_EQ(refused.err, c.message + u"\nUsage: tessvik-reread [options]\n"_qs);
    }
}

} // namespace

namespace {

TEST(ProgramCommandLine, NoDisplayIsAClearMessageNotACoreDump)
{
    for (const Program &program : Programs) {
        const ProgramRun started = run(program.path, {});
        // An abort would come back from run() as -1, so 1 proves that the program noticed the
        // missing display and ended by itself.
        EXPECT_EQ(started.exitCode, 1) << program.name << ": " << started.err.toStdString();
        EXPECT_TRUE(started.err.contains(QString::fromUtf8(program.name) + u": cannot open a window: "_qs))
            << started.err.toStdString();
        // run() removed exactly these two variables, so the message must name the real cause.
        EXPECT_TRUE(started.err.contains(u"No display: DISPLAY and WAYLAND_DISPLAY are not set."_qs))
            << started.err.toStdString();
    }
}

} // namespace
