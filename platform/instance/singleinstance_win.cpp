// The claim is a named mutex in the session's namespace: it goes with the last handle, so a
// copy that crashed leaves nothing behind. "Show yourself" is a named auto-reset event the
// running copy waits on through its event loop. (The Qt here is built without Qt Network, so
// no local sockets.)
#include "platform/instance/singleinstance.h"

#include <QWinEventNotifier>
#include <chrono>
#include <string>
#include <thread>
#include <windows.h>

namespace platform {

namespace {

constexpr std::chrono::milliseconds kAskFor(8000);

std::wstring systemObjectName(const wchar_t* kind, const QString& key) {
    return std::wstring(L"Local\\halvex-radex-") + kind + L"-" + key.toStdWString();
}

} // namespace

struct SingleInstance::Impl {
    HANDLE mutex = nullptr;
    HANDLE event = nullptr;
    QWinEventNotifier* notifier = nullptr;
    qint64 holder = 0;
    QString problem;

    ~Impl() {
        delete notifier;
        if (event)
            CloseHandle(event);
        if (mutex)
            CloseHandle(mutex);
    }
};

SingleInstance::SingleInstance(const QString& identity, QObject* parent)
    // Paths differ on Windows only in case or separators when they name the same file.
    : QObject(parent), d(std::make_unique<Impl>()),
      key_(instanceKey(identity.toLower().replace(QLatin1Char('/'), QLatin1Char('\\')))) {}

SingleInstance::~SingleInstance() = default;

qint64 SingleInstance::holderPid() const {
    return d->holder;
}

QString SingleInstance::problem() const {
    return d->problem;
}

// The session's namespace has no folder another user could have put in the way.
QString SingleInstance::fallback() const {
    return {};
}

SingleInstance::Claim SingleInstance::claim() {
    if (d->mutex)
        return Claim::First;
    HANDLE mutex = CreateMutexW(nullptr, FALSE, systemObjectName(L"instance", key_).c_str());
    if (!mutex) {
        d->problem =
            QStringLiteral("cannot create the instance mutex (error %1)").arg(GetLastError());
        return Claim::First;
    }
    if (GetLastError() == ERROR_ALREADY_EXISTS) {
        CloseHandle(mutex);
        // The running copy may not have made its event yet.
        const auto deadline = std::chrono::steady_clock::now() + kAskFor;
        while (std::chrono::steady_clock::now() < deadline) {
            HANDLE event =
                OpenEventW(EVENT_MODIFY_STATE, FALSE, systemObjectName(L"show", key_).c_str());
            if (event) {
                // Windows lets only the foreground process hand the foreground on.
                AllowSetForegroundWindow(ASFW_ANY);
                const bool set = SetEvent(event) != 0;
                CloseHandle(event);
                return set ? Claim::OtherShown : Claim::OtherSilent;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        return Claim::OtherSilent;
    }
    d->mutex = mutex;
    d->holder = qint64(GetCurrentProcessId());
    d->event = CreateEventW(nullptr, FALSE, FALSE, systemObjectName(L"show", key_).c_str());
    if (!d->event) {
        d->problem =
            QStringLiteral("cannot create the instance event (error %1)").arg(GetLastError());
        return Claim::First;
    }
    d->notifier = new QWinEventNotifier(d->event);
    connect(d->notifier, &QWinEventNotifier::activated, this, [this] { emit showRequested(); });
    return Claim::First;
}

} // namespace platform
