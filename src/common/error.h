#pragma once

#include <QString>

#include <stdexcept>

// A failure that carries a text meant for the user (or the engine's own text).
// Logic throws it; the window that started the action decides what is shown.
class QuilloError : public std::runtime_error
{
public:
    explicit QuilloError(const QString& message) : std::runtime_error(message.toStdString()), m_message(message) {}

    const QString& message() const noexcept { return m_message; }

private:
    QString m_message;
};
