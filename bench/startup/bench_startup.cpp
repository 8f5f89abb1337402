// How long the program takes from process start to its shown window, against the bare Qt
// window with tray of bench/idle, in the states a keyring can be in. Each figure is the median
// of several starts; the ratio is program / floor, measured in this run.
//   bench_startup [starts]
#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <algorithm>
#include <cstdio>
#include <sodium.h>
#include <vector>

namespace {

// A value protected the way the program wrote it before the holder was named in the value.
QByteArray protectedUnder(const unsigned char* key, const QByteArray& clear) {
    std::vector<unsigned char> blob(crypto_secretbox_NONCEBYTES + crypto_secretbox_MACBYTES +
                                    size_t(clear.size()));
    randombytes_buf(blob.data(), crypto_secretbox_NONCEBYTES);
    crypto_secretbox_easy(blob.data() + crypto_secretbox_NONCEBYTES,
                          reinterpret_cast<const unsigned char*>(clear.constData()),
                          size_t(clear.size()), blob.data(), key);
    return "HXS1:" + QByteArray(reinterpret_cast<const char*>(blob.data()), qsizetype(blob.size()))
                         .toBase64();
}

bool put(const QString& path, const QByteArray& bytes, QFile::Permissions rights) {
    QFile file(path);
    return file.open(QIODevice::WriteOnly | QIODevice::Truncate) &&
           file.write(bytes) == bytes.size() && file.setPermissions(rights);
}

// Milliseconds from the start of the process to its "shown" line; -1 when it did not come
// within kCapMs.
constexpr int kCapMs = 30000;

double oneStart(const QString& program, const QStringList& args, const QProcessEnvironment& env) {
    QProcess process;
    process.setProcessEnvironment(env);
    QElapsedTimer clock;
    clock.start();
    process.start(program, args);
    if (!process.waitForStarted(10000))
        return -1;
    while (process.state() == QProcess::Running && !process.canReadLine() &&
           clock.elapsed() < kCapMs)
        process.waitForReadyRead(int(kCapMs - clock.elapsed()));
    const double ms = double(clock.nsecsElapsed()) / 1e6;
    const bool shown = process.readLine().trimmed() == "shown";
    process.waitForFinished(30000);
    if (process.state() != QProcess::NotRunning) {
        process.kill();
        process.waitForFinished();
    }
    return shown ? ms : -1;
}

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v.empty() ? -1 : v[v.size() / 2];
}

struct Bus {
    QProcess daemon;
    QProcess keyring;
    QByteArray address;
    bool start(const QProcessEnvironment& env) {
        daemon.start(QStringLiteral("dbus-daemon"),
                     {QStringLiteral("--session"), QStringLiteral("--nofork"),
                      QStringLiteral("--print-address=1")});
        if (!daemon.waitForStarted() || !daemon.waitForReadyRead(5000))
            return false;
        address = daemon.readLine().trimmed();
        QProcessEnvironment withBus = env;
        withBus.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"), QString::fromLatin1(address));
        keyring.setProcessEnvironment(withBus);
        keyring.start(QStringLiteral(STARTUP_SILENT_KEYRING), {});
        return keyring.waitForStarted() && keyring.waitForReadyRead(5000) &&
               keyring.readLine().trimmed() == "ready";
    }
    ~Bus() {
        for (QProcess* p : {&keyring, &daemon}) {
            p->kill();
            p->waitForFinished();
        }
    }
};

} // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    const int starts = argc > 1 ? std::max(1, atoi(argv[1])) : 5;
    if (sodium_init() < 0 ||
        QStandardPaths::findExecutable(QStringLiteral("dbus-daemon")).isEmpty()) {
        std::puts("needs libsodium and dbus-daemon");
        return 1;
    }
    QTemporaryDir dir;
    const QString home = dir.path();
    QDir().mkpath(home + "/run");
    QFile::setPermissions(home + "/run", QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    QProcessEnvironment base = QProcessEnvironment::systemEnvironment();
    for (const char* name : {"DBUS_SESSION_BUS_ADDRESS", "DISPLAY", "WAYLAND_DISPLAY"})
        base.remove(QString::fromLatin1(name));
    base.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    base.insert(QStringLiteral("HOME"), home);
    base.insert(QStringLiteral("XDG_RUNTIME_DIR"), home + "/run");
    base.insert(QStringLiteral("XDG_DATA_HOME"), home + "/data");

    unsigned char key[crypto_secretbox_KEYBYTES];
    randombytes_buf(key, sizeof key);
    const QString keyFolder = home + "/data/halvex-radex";
    QDir().mkpath(keyFolder);
    QFile::setPermissions(keyFolder, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    const QString keyFile = keyFolder + "/password.key";
    const QString config = home + "/config.cfg";
    const QByteArray underFile = protectedUnder(key, "bench-secret");
    unsigned char other[crypto_secretbox_KEYBYTES];
    randombytes_buf(other, sizeof other);
    const QByteArray underKeyring = protectedUnder(other, "bench-secret");

    struct Case {
        const char* name;
        bool bus;
        bool keyFile;
        QByteArray pwd;
    };
    const std::vector<Case> cases = {
        {"keyring silent, key file holds the key", true, true, underFile},
        {"keyring silent, key only in the keyring", true, false, underKeyring},
        {"no session bus, key file holds the key", false, true, underFile},
    };

    std::printf("%-44s %12s %12s %8s\n", "state", "program ms", "floor ms", "ratio");
    int status = 0;
    for (const Case& c : cases) {
        Bus bus;
        QProcessEnvironment env = base;
        if (c.bus) {
            if (!bus.start(base)) {
                std::printf("%-44s no private bus\n", c.name);
                status = 1;
                continue;
            }
            env.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"),
                       QString::fromLatin1(bus.address));
        }
        std::vector<double> program, floor;
        bool failed = false;
        for (int i = 0; i < starts && !failed; ++i) {
            QFile::remove(keyFile);
            if (c.keyFile &&
                !put(keyFile, QByteArray(reinterpret_cast<const char*>(key), sizeof key),
                     QFile::ReadOwner | QFile::WriteOwner))
                failed = true;
            if (!put(config, "[MAIN]\nuser=bench\npwd=" + c.pwd + "\n",
                     QFile::ReadOwner | QFile::WriteOwner))
                failed = true;
            const double p = oneStart(QStringLiteral(STARTUP_PROBE), {config}, env);
            const double f =
                oneStart(QStringLiteral(STARTUP_FLOOR), {QStringLiteral("--quit-when-shown")}, env);
            if (p < 0 || f < 0)
                failed = true;
            program.push_back(p);
            floor.push_back(f);
        }
        if (failed) {
            std::printf("%-44s a start did not show its window within %d s\n", c.name,
                        kCapMs / 1000);
            status = 1;
            continue;
        }
        const double pm = median(program), fm = median(floor);
        std::printf("%-44s %12.1f %12.1f %8.2f\n", c.name, pm, fm, pm / fm);
    }
    return status;
}
