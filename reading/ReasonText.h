// SPDX-License-Identifier: MIT
#pragma once

// Our reader libraries give the reason a call failed in their own English
// words, and records keep those words: a program can rely on them. Where a
// person reads them (the windows, the report, the command line's text) they
// are shown in Chinese.

#include <QString>

namespace tessvik {

// The reason in Chinese, every value in it (paths, numbers, bytes) as given.
// A text that is not one of our libraries' reasons (another library's, or
// one this table does not know yet) is returned as given, whole.
QString reasonInChinese(const QString &english);

// A message with a library's reason attached to it, as an outage's reason
// holds it ("message：reason" or "message（reason）", a note in brackets
// perhaps after it), with that reason in Chinese; anything else as given.
QString withReasonInChinese(const QString &text);

} // namespace tessvik
