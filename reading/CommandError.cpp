// SPDX-License-Identifier: MIT
#include "CommandError.h"

#include <utility>

namespace tessvik {

// Converts the message to UTF-8 once, so what() can return a pointer that lives as long as the
// error; m_message must stay declared before m_utf8.
CommandError::CommandError(QString message)
    : m_message(std::move(message))
    , m_utf8(m_message.toUtf8())
{}

PhotoError::PhotoError(QString code, QString message)
    : CommandError(std::move(message))
    , m_code(std::move(code))
{}

} // namespace tessvik
