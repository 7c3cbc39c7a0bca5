#pragma once

#include <QString>
#include <exception>
#include <stdexcept>

// The root of the errors the program raises, its message all the operator
// sees; the kinds below it (the database unavailable, a database or a
// BaseLinker error, a busy or lost run lock) tell the code what happened.
// A stop is no error: it is RunStopped.
class AppError : public std::runtime_error
{
public:
    explicit AppError(const QString &message)
        : std::runtime_error(message.toStdString()), m_message(message) {}
    const QString &message() const noexcept { return m_message; }
    // What an exception caught as such says: an AppError's message, another
    // exception's text, or that it is unknown.
    static QString messageOf(const std::exception_ptr &error);

private:
    QString m_message;
};
