// SPDX-License-Identifier: MIT
#pragma once

#include "ReadOptions.h"

#include <QByteArray>
#include <QString>

#include <chrono>

namespace tessvik::report {

// The format of the record's lines that this program writes and reads, the
// "run" object's "format"; a record without one is of format 1.
inline constexpr int RecordFormat = 1;

// The "run" object's "options": what was read besides the basic information,
// "photo,fingerprint,appended_address", empty for none.
QString recordOptionsText(ReadOptions options);

// A run's record as it goes: JSON Lines in a file of its own under a folder
// made for the user alone, each line handed to the system as it is written,
// so a crash loses at most the line under way.
class RunRecord
{
public:
    RunRecord() = default;
    ~RunRecord();
    RunRecord(const RunRecord &) = delete;
    RunRecord &operator=(const RunRecord &) = delete;

    // Makes folder when it is missing (mode 0700) and a new file in it
    // (mode 0600) named after start, "2026-12-16T10-04-05.jsonl"; the
    // reason when it cannot. Ends the file open before.
    QString open(const QString &folder, std::chrono::system_clock::time_point start);
    void close();
    bool isOpen() const { return m_fd >= 0; }
    const QString &path() const { return m_path; }

    // Appends one line; after the first write that fails, every write fails
    // and error() says why.
    bool write(const QByteArray &line);
    const QString &error() const { return m_error; }

    // A copy of the whole record at path, for the user alone; the reason when
    // it cannot be made.
    QString copyTo(const QString &path) const;

private:
    int m_fd = -1;
    QString m_path;
    QString m_error;
};

} // namespace tessvik::report
