#pragma once
// One running copy of the desktop program per user and settings file. A later start finds the
// claim taken, asks the running copy to show itself and ends; it never gets as far as the
// settings, the port or the network.
#include <QObject>
#include <QString>
#include <memory>

namespace platform {

class SingleInstance : public QObject {
    Q_OBJECT
public:
    enum class Claim {
        First,       // this copy runs; showRequested tells of later starts
        OtherShown,  // another copy runs and took the request to show itself
        OtherSilent, // another copy holds the claim but did not take the request in time
    };

    // identity names the settings the copy runs on: one claim per identity and user.
    explicit SingleInstance(const QString& identity, QObject* parent = nullptr);
    ~SingleInstance() override;

    // Takes the claim, or asks the copy holding it to show itself. Needs the application
    // object (the running copy listens through its event loop). A claim folder or lock file that
    // is not the user's own (another user's, a link) is never used: the claim moves to a private
    // folder. A claim the system cannot take at all (not even there) counts as First: one copy
    // too many is better than none.
    Claim claim();
    // The process id of the copy holding the claim, when known (0 otherwise).
    qint64 holderPid() const;
    // Why the claim could not be checked, when First was answered without one ("" otherwise).
    QString problem() const;
    // Why the claim is kept in the user's private fallback folder instead of the usual one, and
    // where ("" when it is where it belongs). Every copy of this user falls back alike.
    QString fallback() const;

signals:
    // A later start asked this copy to come to the front.
    void showRequested();

private:
    struct Impl;
    std::unique_ptr<Impl> d;
    QString key_;
};

// The identity's name for the system's objects: short, fixed letters, equal for equal identities.
QString instanceKey(const QString& identity);

} // namespace platform
