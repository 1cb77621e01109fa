// SPDX-License-Identifier: MIT
#pragma once

#include <QByteArray>
#include <QString>

#include <exception>

namespace tessvik {

// An error that ends the running command; the window's default error report
// shows its message.
class CommandError : public std::exception
{
public:
    explicit CommandError(QString message);

    const QString &message() const noexcept { return m_message; }
    const char *what() const noexcept override { return m_utf8.constData(); }

private:
    QString m_message;
    QByteArray m_utf8;
};

// A photo step that failed: code is "photo_decode" (no usable bitmap) or
// "photo_write" (a photo file could not be written).
class PhotoError : public CommandError
{
public:
    PhotoError(QString code, QString message);

    const QString &code() const noexcept { return m_code; }

private:
    QString m_code;
};

// A card field that does not convert to an integer.
class ConversionError : public CommandError
{
public:
    using CommandError::CommandError;
};

} // namespace tessvik
