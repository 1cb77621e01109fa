// SPDX-License-Identifier: MIT
#include "CommandLine.h"

#include "PhotoFolder.h"
#include "PortMapping.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QDir>
#include <QTemporaryFile>

#include <limits>
#include <string_view>

namespace tessvik::cli {

QString preparePhotoFolder(const CliOptions &options)
{
    // cleanPath drops the trailing separator that parseCommandLine adds, so "/tmp/x/" becomes
    // "/tmp/x" and the probe's name is joined with a single slash.
    const QString folder = QDir::cleanPath(options.outDirectory);
    // Only a folder named with --out is made. The default, the current folder, is taken as it is.
    if (options.outGiven && !makePrivateFolder(folder))
        return QStringLiteral("cannot make the photo folder %1").arg(folder);
    if (!options.read.photo)
        return {};
    // A file made and removed: the only sure test of a folder's taking files.
    QTemporaryFile probe(folder + QStringLiteral("/.tessvik-cli-XXXXXX"));
    // The X's in the name are replaced by a unique ending, so the probe cannot overwrite a file
    // already there. It is deleted when this function returns.
    if (!probe.open())
        return QStringLiteral("cannot write photo files into %1: %2").arg(folder, probe.errorString());
    return {};
}

std::optional<int> portIndexFor(const QString &port)
{
    const QString name = port.toLower();
    if (name == u"usb")
        return 0;
    // Exactly one digit is taken after "com": "com8" gives 8, while "com10" falls through to the
    // number parse below and is refused there. The plain number "10" is accepted.
    if (name.startsWith(u"com") && name.size() == 4 && name[3] >= u'1' && name[3] <= u'8')
        return name[3].unicode() - u'0';
    bool ok = false;
    const int number = port.toInt(&ok);
    // A typed 0 is refused although index 0 exists; the USB port is reached by "usb" or by its own
    // port number.
    if (!ok || number <= 0)
        return std::nullopt;
    // Index n is port n, except that index 0 stands for the USB port.
    return number == UsbPort ? 0 : number;
}

// Works in stages: declare the options, parse, answer --help and --version, refuse combinations
// that do not go together, then convert the values. parsed.options is set only at the very end, so
// a result without options carries either an error or an output text. The first problem found ends
// the parse, which makes the order of the checks decide which message the user gets.
ParsedCommandLine parseCommandLine(const QStringList &arguments)
{
    QCommandLineParser parser;
    parser.setApplicationDescription(
        QStringLiteral("Reads an identity card through the reader library, without a window."));
    const QCommandLineOption help = parser.addHelpOption();
    const QCommandLineOption version = parser.addVersionOption();
    const QCommandLineOption port(QStringLiteral("port"),
                                  QStringLiteral("usb, com1 to com8, or a port number (default usb)."),
                                  QStringLiteral("port"), QStringLiteral("usb"));
    const QCommandLineOption photo(QStringLiteral("photo"),
                                   QStringLiteral("Decode the photo into a bitmap and a JPEG."));
    const QCommandLineOption fingerprint(QStringLiteral("fingerprint"), QStringLiteral("Read the fingerprint data."));
    const QCommandLineOption address(QStringLiteral("address"), QStringLiteral("Read the appended address."));
    const QCommandLineOption reread(QStringLiteral("reread"),
                                    QStringLiteral("Read a card left on the reader again, as tessvik-reread does."));
    const QCommandLineOption out(
        QStringLiteral("out"),
        QStringLiteral("Folder for the photo files, made for the user alone when missing (default: the current "
                       "folder)."),
        QStringLiteral("dir"));
    const QCommandLineOption json(QStringLiteral("json"), QStringLiteral("One JSON object per read (JSON Lines)."));
    const QCommandLineOption repeat(QStringLiteral("repeat"),
                                    QStringLiteral("Read n times, 0 until interrupted, then a summary (default 1)."),
                                    QStringLiteral("n"), QStringLiteral("1"));
    const QCommandLineOption interval(QStringLiteral("interval"), QStringLiteral("Pause between reads (default 0)."),
                                      QStringLiteral("ms"), QStringLiteral("0"));
    const QCommandLineOption wait(QStringLiteral("wait"),
                                  QStringLiteral("Wait up to this long for a card to be laid on the reader."),
                                  QStringLiteral("seconds"));
    const QCommandLineOption listReaders(
        QStringLiteral("list-readers"),
        QStringLiteral("List the serial devices and the USB devices that may be readers, opening none."));
    const QCommandLineOption probe(
        QStringLiteral("probe"), QStringLiteral("With --list-readers: ask each serial device for a reader's status."));
    const QCommandLineOption force(
        QStringLiteral("force"),
        QStringLiteral("With --probe: ask devices too that a process of another user may hold unseen."));
    const QCommandLineOption readerInfo(
        QStringLiteral("reader-info"),
        QStringLiteral("Show the reader's management information and status (our reader libraries only)."));
    parser.addOptions(
        {port, photo, fingerprint, address, reread, out, json, repeat, interval, wait, listReaders, probe, readerInfo});
    parser.addOption(force);
    const QCommandLineOption trace(
        QStringLiteral("trace"),
        QStringLiteral("Trace the serial library's exchange with the reader to <file> (- for standard error)."),
        QStringLiteral("file"));
    parser.addOption(trace);
    const QCommandLineOption report(
        QStringLiteral("report"),
        QStringLiteral("Write the HTML and PDF report of a bench run's <record> and judge it again against the "
                       "record's own criteria, or with --plan against a case of that plan; with --out, into that "
                       "folder (default: the record's folder)."),
        QStringLiteral("record"));
    parser.addOption(report);
    const QCommandLineOption listPlans(
        QStringLiteral("list-plans"),
        QStringLiteral("List the built-in test plans and the user's (in $XDG_CONFIG_HOME/tessvik/plans), with any "
                       "plan that cannot be read and why."));
    parser.addOption(listPlans);
    const QCommandLineOption plan(
        QStringLiteral("plan"),
        QStringLiteral("Run a test plan, by name or file: each case into its own record in <out>/runs, one line per "
                       "case with its verdict; the steps that need the operator are asked for on the terminal. Exit 0 "
                       "when the plan passes (合格), 1 when a required case fails, 3 when one is undecided."),
        QStringLiteral("name|file"));
    const QCommandLineOption noPrompt(QStringLiteral("no-prompt"),
                                      QStringLiteral("With --plan: ask nothing; the cases that need the operator "
                                                     "(card types, replugging, laying cards) are left undecided."));
    const QCommandLineOption operatorName(QStringLiteral("operator"),
                                          QStringLiteral("With --plan: who runs it, for the record."),
                                          QStringLiteral("text"));
    const QCommandLineOption readerSerial(QStringLiteral("reader-serial"),
                                          QStringLiteral("With --plan: the reader's serial number, for the record."),
                                          QStringLiteral("text"));
    const QCommandLineOption judgeCase(
        QStringLiteral("case"),
        QStringLiteral("With --report and --plan: the plan's case to judge the record by (default: the record's own "
                       "case, or the plan's only case judged by reads)."),
        QStringLiteral("id"));
    parser.addOptions({plan, noPrompt, operatorName, readerSerial, judgeCase});

    ParsedCommandLine parsed;
    parsed.usage = QStringLiteral("Usage: %1 [options]").arg(QCoreApplication::applicationName());
    // parse() only reports back, where process() would print and end the program itself; the
    // caller gets the error as text. An unknown option is caught here, before --help is looked at.
    if (!parser.parse(arguments)) {
        parsed.error = parser.errorText();
        return parsed;
    }
    if (parser.isSet(help)) {
        // The usage line names the program, not the path it was started by.
        parsed.output = parser.helpText();
        // Replaces everything up to and including the first line break, which is the parser's own
        // usage line. Without a line break indexOf gives -1, the length becomes 0 and the usage is
        // simply put in front.
        parsed.output.replace(0, parsed.output.indexOf(u'\n') + 1, parsed.usage + u'\n');
        return parsed;
    }
    // Like --help, answered before the stray-argument check, so an extra word on the line does not
    // stop it.
    if (parser.isSet(version)) {
        parsed.output = QCoreApplication::applicationName() + u' ' + QCoreApplication::applicationVersion() + u'\n';
        return parsed;
    }
    if (!parser.positionalArguments().isEmpty()) {
        parsed.error = QStringLiteral("Unexpected argument '%1'.").arg(parser.positionalArguments().first());
        return parsed;
    }

    CliOptions options;
    // Without --port the list holds the default "usb". There is thus at least one entry, which
    // first() below relies on.
    const QStringList ports = parser.isSet(port) ? parser.values(port) : QStringList{parser.value(port)};
    for (const QString &name : ports) {
        const auto index = portIndexFor(name);
        if (!index) {
            parsed.error =
                QStringLiteral("--port takes usb, com1 to com8 or a port number above 0, not '%1'.").arg(name);
            return parsed;
        }
        // Indexes are compared, not the typed words, so "com1" with "1", or "usb" with the USB
        // port's number, also counts as the same port twice.
        if (options.portIndexes.contains(*index)) {
            parsed.error = QStringLiteral("--port %1 is given twice.").arg(name);
            return parsed;
        }
        options.portIndexes << *index;
    }
    // portIndex repeats the first entry for the modes that use a single port.
    options.portIndex = options.portIndexes.first();
    options.read = {parser.isSet(photo), parser.isSet(fingerprint), parser.isSet(address)};
    options.reread = parser.isSet(reread);
    options.json = parser.isSet(json);
    options.listReaders = parser.isSet(listReaders);
    options.probe = parser.isSet(probe);
    options.readerInfo = parser.isSet(readerInfo);
    if (options.probe && !options.listReaders) {
        parsed.error = QStringLiteral("--probe goes with --list-readers.");
        return parsed;
    }
    options.force = parser.isSet(force);
    // --probe has already been tied to --list-readers above, so --force in effect needs both.
    if (options.force && !options.probe) {
        parsed.error = QStringLiteral("--force goes with --probe.");
        return parsed;
    }
    if (parser.isSet(trace)) {
        options.trace = parser.value(trace);
        if (options.trace.isEmpty()) {
            parsed.error = QStringLiteral("--trace takes a file, or - for standard error.");
            return parsed;
        }
        // A relative file is resolved against the folder that is current now: "t.log" in /home/u
        // becomes "/home/u/t.log". The "-" has to stay as it is, since it stands for standard
        // error and not for a file.
        if (options.trace != u"-")
            options.trace = QDir(options.trace).absolutePath();
    }
    if (parser.isSet(report)) {
        options.report = parser.value(report);
        // --probe and --force need no entry: they have passed the checks above only together with
        // --list-readers, which is refused here. --list-plans, --plan and the options that belong
        // to a plan are settled by the blocks below.
        for (const QCommandLineOption *other : {&port, &photo, &fingerprint, &address, &reread, &json, &repeat,
                                                &interval, &wait, &listReaders, &readerInfo, &trace}) {
            if (parser.isSet(*other)) {
                parsed.error = QStringLiteral("--report goes with --out alone, not --%1.").arg(other->names().first());
                return parsed;
            }
        }
        // "--report=" counts as set but has an empty value, and an empty report text means that no
        // report was asked for.
        if (options.report.isEmpty()) {
            parsed.error = QStringLiteral("--report takes a record's file.");
            return parsed;
        }
    }
    if (parser.isSet(listPlans)) {
        options.listPlans = true;
        // --plan is missing from this list because the plan branch below refuses --list-plans.
        // --case is refused too, as it needs --report, which cannot stand here.
        for (const QCommandLineOption *other : {&port, &photo, &fingerprint, &address, &reread, &out, &repeat,
                                                &interval, &wait, &listReaders, &readerInfo, &trace, &report}) {
            if (parser.isSet(*other)) {
                parsed.error =
                    QStringLiteral("--list-plans goes with --json alone, not --%1.").arg(other->names().first());
                return parsed;
            }
        }
    }
    // --plan has two meanings: beside --report it names the plan to judge by, alone it names the
    // plan to run. The order of the branches matters. The pair comes first, then a --case outside
    // the pair is refused, so the run branch after it need not look at --case. The last branch has
    // no plan at all and refuses the options that only describe a plan run.
    if (parser.isSet(plan) && parser.isSet(report)) {
        // The plan to judge the record by.
        options.plan = parser.value(plan);
        for (const QCommandLineOption *other : {&noPrompt, &operatorName, &readerSerial}) {
            if (parser.isSet(*other)) {
                parsed.error = QStringLiteral("--%1 goes with --plan when it runs a plan, not with --report.")
                                   .arg(other->names().first());
                return parsed;
            }
        }
        if (options.plan.isEmpty()) {
            parsed.error = QStringLiteral("--plan takes a plan's name or file.");
            return parsed;
        }
        options.caseId = parser.value(judgeCase);
        // --case has no default, so its value is empty both when it is absent and for "--case=".
        // Only the second is an error; an absent one leaves caseId empty for the default choice.
        if (parser.isSet(judgeCase) && options.caseId.isEmpty()) {
            parsed.error = QStringLiteral("--case takes a case's ID.");
            return parsed;
        }
    } else if (parser.isSet(judgeCase)) {
        parsed.error = QStringLiteral("--case goes with --report and --plan.");
        return parsed;
    } else if (parser.isSet(plan)) {
        options.plan = parser.value(plan);
        // --port, --out and --trace are left out of the list on purpose of use: a plan run accepts
        // them, and --port even several times.
        for (const QCommandLineOption *other : {&photo, &fingerprint, &address, &json, &repeat, &interval, &wait,
                                                &listReaders, &readerInfo, &report, &listPlans}) {
            if (parser.isSet(*other)) {
                parsed.error = QStringLiteral("--plan does not go with --%1.").arg(other->names().first());
                return parsed;
            }
        }
        // An empty name must not get through, because options.plan.isEmpty() is the test for "no
        // plan" further down.
        if (options.plan.isEmpty()) {
            parsed.error = QStringLiteral("--plan takes a plan's name or file.");
            return parsed;
        }
    } else {
        for (const QCommandLineOption *other : {&noPrompt, &operatorName, &readerSerial}) {
            if (parser.isSet(*other)) {
                parsed.error = QStringLiteral("--%1 goes with --plan.").arg(other->names().first());
                return parsed;
            }
        }
    }
    // Has to follow the branches above, which fill options.plan. That text is also set when a
    // record is judged, but --port was refused there, so several ports pass only for a plan run.
    if (options.portIndexes.size() > 1 && options.plan.isEmpty()) {
        parsed.error = QStringLiteral("--port is given once, except with --plan (a reader each).");
        return parsed;
    }
    options.noPrompt = parser.isSet(noPrompt);
    options.operatorName = parser.value(operatorName);
    options.readerSerials = parser.values(readerSerial);
    // Without --port the list holds the USB port alone, so one serial number is still allowed.
    // Fewer serials than ports pass: two serials for three ports is accepted, three for two is
    // not.
    if (options.readerSerials.size() > options.portIndexes.size()) {
        parsed.error = QStringLiteral("--reader-serial is given once for each --port at most.");
        return parsed;
    }
    options.outGiven = parser.isSet(out);
    // The separator is added so that file names can be appended directly: "photos" in /home/u
    // gives "/home/u/photos/". outGiven is kept apart because the path alone no longer tells a
    // chosen folder from the default.
    options.outDirectory = (options.outGiven ? QDir(parser.value(out)).absolutePath() : QDir::currentPath()) + u'/';
    bool ok = false;
    // An absent option goes the same way through its default "1". Text that is no number, or one
    // too large for the type, clears ok.
    options.repeat = parser.value(repeat).toLongLong(&ok);
    if (!ok || options.repeat < 0) {
        parsed.error = QStringLiteral("--repeat takes a whole number, 0 for no end.");
        return parsed;
    }
    options.intervalMs = parser.value(interval).toInt(&ok);
    // "-5" parses well and leaves ok true, so the sign needs its own test.
    if (!ok || options.intervalMs < 0) {
        parsed.error = QStringLiteral("--interval takes milliseconds.");
        return parsed;
    }
    if (parser.isSet(wait)) {
        const int seconds = parser.value(wait).toInt(&ok);
        // The limit keeps seconds * 1000 within an int: 2147483647 / 1000 is 2147483, which makes
        // 2147483000 ms, while 2147484 s would overflow. Zero is accepted.
        if (!ok || seconds < 0 || seconds > std::numeric_limits<int>::max() / 1000) {
            parsed.error = QStringLiteral("--wait takes seconds.");
            return parsed;
        }
        // Set only when --wait was given, so that "no waiting asked for" stays distinct from a
        // wait of 0 seconds.
        options.waitSeconds = seconds;
    }
    parsed.options = options;
    return parsed;
}

// Looks at the raw arguments, without QCommandLineParser, and checks nothing else: a wrong
// combination or an empty record name is still left to parseCommandLine. Index 0 is skipped as the
// program's own name.
bool asksForReport(int argc, const char *const *argv)
{
    for (int i = 1; i < argc; ++i) {
        const std::string_view argument = argv[i];
        // After "--" the parser takes everything as positional arguments, so a later "--report" is
        // no option.
        if (argument == "--")
            return false;
        // Both spellings count, "--report file" and "--report=file". The prefix is 9 characters
        // with its equals sign, so "--reports" does not match; substr shortens itself for shorter
        // arguments.
        if (argument == "--report" || argument.substr(0, 9) == "--report=")
            return true;
    }
    return false;
}

} // namespace tessvik::cli
