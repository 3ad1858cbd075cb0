#pragma once

#include <QString>
#include <stdexcept>

// The one exception type of the program: its message is meant for the user and names the
// file, folder, server or value concerned. Every operation catches it at its edge and shows
// text() in the status bar.
class UserError : public std::runtime_error
{
public:
    explicit UserError(const QString& message);
    QString text() const;
};
