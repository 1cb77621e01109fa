// SPDX-License-Identifier: MIT
#pragma once

#include "ReadOptions.h"

#include <QString>
#include <QStringList>

#include <optional>

namespace tessvik::cli {

struct CliOptions
{
    int portIndex = 0;      // as the window's port list: 0 is USB (1001), n is port n
    QList<int> portIndexes; // every --port, in order; several only with plan
    ReadOptions read;
    bool reread = false;
    QString outDirectory; // with a trailing separator; the current folder by default
    bool outGiven = false;
    bool json = false;
    long long repeat = 1; // 0: until interrupted
    int intervalMs = 0;
    std::optional<int> waitSeconds;
    bool listReaders = false;  // list what is plugged in instead of reading
    bool probe = false;        // with listReaders: ask each serial device
    bool force = false;        // with probe: ask devices a process of another user may hold
    bool readerInfo = false;   // the reader's management information and status
    QString trace;             // where the reader library's trace goes ("-": standard error); empty: nowhere
    QString report;            // a run's record to write the report of, instead of reading
    bool listPlans = false;    // the built-in and the user's test plans
    QString plan;              // a plan's name or file to run, instead of reading; with report, to judge by
    QString caseId;            // with report and plan: the plan's case to judge by
    bool noPrompt = false;     // with plan: cases that need the operator are left undecided
    QString operatorName;      // with plan: who ran it, for the record
    QStringList readerSerials; // with plan: each reader's serial number in the order of the ports, for the record
};

struct ParsedCommandLine
{
    std::optional<CliOptions> options;
    QString error;  // a usage error, for standard error
    QString output; // --help or --version text, for standard output
    QString usage;
};

ParsedCommandLine parseCommandLine(const QStringList &arguments);

// Whether the arguments ask for a record's report: the one task that needs
// Qt Gui, looked for before the application is made.
bool asksForReport(int argc, const char *const *argv);

// Makes --out when it is missing (for the user alone) and, with the photo
// option, checks that the photo folder takes files. An error text, or empty.
QString preparePhotoFolder(const CliOptions &options);

// "usb", "com1" to "com8" or a port number, as the port list's index.
std::optional<int> portIndexFor(const QString &port);

} // namespace tessvik::cli
