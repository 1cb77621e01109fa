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

// A card field that does not convert to an integer.
class ConversionError : public CommandError
{
public:
    using CommandError::CommandError;
};

} // namespace tessvik
