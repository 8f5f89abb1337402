#include "platform/desktop/trayhost.h"
#include <QByteArray>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QDBusServiceWatcher>
#include <QDBusVariant>
#include <QGuiApplication>
#include <QTimer>
#include <xcb/xcb.h>

namespace platform {

namespace {

const QString kWatcher = QStringLiteral("org.kde.StatusNotifierWatcher");
const QString kWatcherPath = QStringLiteral("/StatusNotifierWatcher");
// Until a tray manager shows up, the X display is asked this often; one round trip each.
constexpr int kXembedPollMs = 500;
// A watcher that takes longer than this to say whether it has a host has none for us.
constexpr int kWatcherAnswerMs = 2000;

QDBusMessage hostQuestion() {
    QDBusMessage ask = QDBusMessage::createMethodCall(
        kWatcher, kWatcherPath, QStringLiteral("org.freedesktop.DBus.Properties"),
        QStringLiteral("Get"));
    ask << kWatcher << QStringLiteral("IsStatusNotifierHostRegistered");
    return ask;
}

bool hostAnswer(const QDBusMessage& reply) {
    if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty())
        return false;
    return reply.arguments().first().value<QDBusVariant>().variant().toBool();
}

bool hostRegisteredNow(QDBusConnection& bus) {
    return bus.interface()->isServiceRegistered(kWatcher) &&
           hostAnswer(bus.call(hostQuestion(), QDBus::Block, kWatcherAnswerMs));
}

// Qt makes a StatusNotifierItem only on the desktop platforms (not offscreen).
bool statusNotifierPlatform() {
    const QString platform = QGuiApplication::platformName();
    return platform == QLatin1String("xcb") || platform.startsWith(QLatin1String("wayland"));
}

// The XEmbed tray manager's selection, _NET_SYSTEM_TRAY_S<screen>.
xcb_atom_t trayAtomOf(xcb_connection_t* x, int screen) {
    const QByteArray name = "_NET_SYSTEM_TRAY_S" + QByteArray::number(screen);
    xcb_intern_atom_reply_t* atom = xcb_intern_atom_reply(
        x, xcb_intern_atom(x, 0, uint16_t(name.size()), name.constData()), nullptr);
    const xcb_atom_t found = atom ? atom->atom : xcb_atom_t(XCB_NONE);
    free(atom);
    return found;
}

bool trayManagerOwns(xcb_connection_t* x, xcb_atom_t trayAtom) {
    if (!x || trayAtom == XCB_NONE)
        return false;
    xcb_get_selection_owner_reply_t* owner =
        xcb_get_selection_owner_reply(x, xcb_get_selection_owner(x, trayAtom), nullptr);
    const bool present = owner && owner->owner != XCB_NONE;
    free(owner);
    return present;
}

// A connection of its own: Qt's is not asked about things it does not track itself.
xcb_connection_t* connectToX(int* screen) {
    if (QGuiApplication::platformName() != QLatin1String("xcb"))
        return nullptr;
    xcb_connection_t* x = xcb_connect(nullptr, screen);
    if (xcb_connection_has_error(x)) {
        xcb_disconnect(x);
        return nullptr;
    }
    return x;
}

} // namespace

struct TrayHostWatch::Private {
    xcb_connection_t* x = nullptr;
    xcb_atom_t trayAtom = XCB_NONE;
    QTimer xembedPoll;
    bool xembed = false;
    bool statusNotifier = false;
    bool busUsable = false; // Qt can show the icon as a StatusNotifierItem here

    ~Private() {
        if (x)
            xcb_disconnect(x);
    }

    bool trayManagerPresent() const { return trayManagerOwns(x, trayAtom); }
};

TrayHostWatch::TrayHostWatch(QObject* parent) : QObject(parent), d_(new Private) {
    int screen = 0;
    d_->x = connectToX(&screen);
    if (d_->x) {
        d_->trayAtom = trayAtomOf(d_->x, screen);
        d_->xembed = d_->trayManagerPresent();
    }

    // Qt makes a StatusNotifierItem only with a session bus; elsewhere (offscreen) the bus is
    // not even asked for.
    QDBusConnection bus(QString{});
    if (statusNotifierPlatform()) {
        bus = QDBusConnection::sessionBus();
        d_->busUsable = bus.isConnected();
    }
    if (d_->busUsable) {
        auto* services = new QDBusServiceWatcher(kWatcher, bus,
                                                 QDBusServiceWatcher::WatchForRegistration |
                                                     QDBusServiceWatcher::WatchForUnregistration,
                                                 this);
        connect(services, &QDBusServiceWatcher::serviceRegistered, this,
                &TrayHostWatch::askWatcher);
        connect(services, &QDBusServiceWatcher::serviceUnregistered, this,
                [this] { d_->statusNotifier = false; });
        // A watcher may run before its host (Plasma's runs in kded, its host in the panel).
        bus.connect(kWatcher, kWatcherPath, kWatcher,
                    QStringLiteral("StatusNotifierHostRegistered"), this, SLOT(askWatcher()));
        d_->statusNotifier = hostRegisteredNow(bus);
    }

    d_->xembedPoll.setInterval(kXembedPollMs);
    connect(&d_->xembedPoll, &QTimer::timeout, this, [this] {
        if (!d_->trayManagerPresent())
            return;
        d_->xembed = true;
        d_->xembedPoll.stop();
        if (!d_->statusNotifier)
            emit appeared();
    });
    if (d_->x && !isPresent())
        d_->xembedPoll.start();
}

TrayHostWatch::~TrayHostWatch() = default;

bool TrayHostWatch::isPresent() const {
    return d_->xembed || d_->statusNotifier;
}

bool TrayHostWatch::isPresentNow() {
    int screen = 0;
    if (xcb_connection_t* x = connectToX(&screen)) {
        const bool xembed = trayManagerOwns(x, trayAtomOf(x, screen));
        xcb_disconnect(x);
        if (xembed)
            return true;
    }
    if (!statusNotifierPlatform())
        return false;
    QDBusConnection bus = QDBusConnection::sessionBus();
    return bus.isConnected() && hostRegisteredNow(bus);
}

bool TrayHostWatch::mayStillCome() const {
    return d_->busUsable && !isPresent();
}

void TrayHostWatch::askWatcher() {
    auto* pending = new QDBusPendingCallWatcher(
        QDBusConnection::sessionBus().asyncCall(hostQuestion(), kWatcherAnswerMs), this);
    connect(pending, &QDBusPendingCallWatcher::finished, this, [this](QDBusPendingCallWatcher* w) {
        w->deleteLater();
        const bool before = isPresent();
        d_->statusNotifier = hostAnswer(w->reply());
        if (!before && isPresent()) {
            d_->xembedPoll.stop();
            emit appeared();
        }
    });
}

} // namespace platform
