#pragma once
// What the settings and the window use of the key holders, on every system: the keyring is
// only ever asked in the background, and what happened to the key file is told afterwards.
// Where the system needs no keys of its own (Windows), nothing is asked and nothing is told.
#include <QObject>
#include <string>
#include <vector>

namespace platform {

// Tells when a question to the keyring has been answered (or given up), on the UI thread.
class KeyringWatch : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;
    ~KeyringWatch() override;

signals:
    void answered();
};

// The one watch; it lives as long as the application object.
KeyringWatch& keyringWatch();

// Starts asking the keyring in the background when turning `stored` back may need its key,
// or when no key exists yet (a new one is then kept there if its default collection is
// unlocked). Never waits; asks at most once per process.
void prepareKeys(const std::string& stored);

// Whether `stored` cannot be turned back now only because the keyring has not answered yet.
bool awaitsKeyring(const std::string& stored);

// What the key holders did on their own since the last call: a key file made private again,
// a damaged one set aside. Shown to the person by the caller.
struct KeyNotice {
    enum class Kind { LogLine, ErrorBox };
    Kind kind;
    std::string text;
};
std::vector<KeyNotice> takeKeyNotices();

} // namespace platform
