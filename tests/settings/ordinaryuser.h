#pragma once
#include <QString>
#include <functional>

// Permissions do not hold for root, so permission tests run their step in a child process that
// has become `nobody` (or stays who it is when the tests do not run as root).
struct ChildOutcome {
    bool exited = false; // the child ran to its end
    QString report;      // what the step reported
};

// Hands `path` (and its folder) to the user the step will run as.
bool giveToOrdinaryUser(const QString& path);
ChildOutcome runAsOrdinaryUser(const std::function<QString()>& step);
// In a child process before it runs anything: becomes that user when root (false when it
// cannot); a no-op otherwise. What a QProcess child modifier calls, after giveToOrdinaryUser.
bool becomeOrdinaryUser();
