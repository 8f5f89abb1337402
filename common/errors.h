#pragma once
#include <QString>
#include <stdexcept>

// An error that may escape a handler; the handler guard shows its message in an error box.
class ProgramError : public std::runtime_error {
public:
    explicit ProgramError(const QString& message)
        : std::runtime_error(message.toStdString()), message_(message) {}
    const QString& message() const { return message_; }

private:
    QString message_;
};
