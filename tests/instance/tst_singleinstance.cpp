// The claim of one running copy, between real processes: this test and copies of itself started
// as helpers ("--hold", "--hold-busy", "--claim"), each with its own claim.
#include "platform/instance/singleinstance.h"

#include <QCoreApplication>
#include <QDir>
#include <QProcess>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <thread>
#include <vector>
#ifndef Q_OS_WIN
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>
#endif

using platform::SingleInstance;

namespace {

const char* claimName(SingleInstance::Claim claim) {
    switch (claim) {
    case SingleInstance::Claim::First:
        return "First";
    case SingleInstance::Claim::OtherShown:
        return "OtherShown";
    case SingleInstance::Claim::OtherSilent:
        return "OtherSilent";
    }
    return "?";
}

// The helper's side. --hold: claims, says "held", prints "shown" per request, runs until killed.
// --hold-busy: claims and never runs its event loop. --claim: prints the claim and the holder.
int runHelper(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    const QString mode = QString::fromLocal8Bit(argv[1]);
    SingleInstance instance(QString::fromLocal8Bit(argv[2]));
    const SingleInstance::Claim claim = instance.claim();
    if (mode == QLatin1String("--claim")) {
        std::printf("%s %lld\n", claimName(claim), static_cast<long long>(instance.holderPid()));
        return 0;
    }
    if (claim != SingleInstance::Claim::First)
        return 3;
    QObject::connect(&instance, &SingleInstance::showRequested, [] {
        std::puts("shown");
        std::fflush(stdout);
    });
    std::puts("held");
    std::fflush(stdout);
    if (mode == QLatin1String("--hold-busy")) {
        std::this_thread::sleep_for(std::chrono::seconds(60));
        return 0;
    }
    return app.exec();
}

struct Helper {
    QProcess process;
    Helper(const QString& mode, const QString& identity) {
        process.start(QCoreApplication::applicationFilePath(), {mode, identity});
    }
    ~Helper() {
        if (process.state() != QProcess::NotRunning) {
            process.kill();
            process.waitForFinished(5000);
        }
    }
    bool waitLine(const QByteArray& line, int ms = 10000) {
        QByteArray seen;
        QElapsedTimer timer;
        timer.start();
        while (timer.elapsed() < ms) {
            seen += process.readAllStandardOutput();
            // Windows' text-mode output ends its lines with "\r\n".
            for (const QByteArray& got : seen.split('\n'))
                if (got.trimmed() == line)
                    return true;
            process.waitForReadyRead(50);
        }
        return false;
    }
};

// Windows tells no holder's process id (the named mutex has none to tell).
QByteArray holderText(qint64 pid) {
#ifdef Q_OS_WIN
    (void)pid;
    return "0";
#else
    return QByteArray::number(pid);
#endif
}

// What a later start in another process finds.
QByteArray claimElsewhere(const QString& identity) {
    QProcess process;
    process.start(QCoreApplication::applicationFilePath(), {QStringLiteral("--claim"), identity});
    // The asker waits for an answer only while the holder's event loop runs: keep ours running.
    if (!process.waitForStarted(5000))
        return "not started";
    for (int waited = 0; process.state() != QProcess::NotRunning && waited < 20000; waited += 20)
        QTest::qWait(20);
    return process.readAllStandardOutput().trimmed();
}

} // namespace

class TestSingleInstance : public QObject {
    Q_OBJECT
    QTemporaryDir runtime;
    QTemporaryDir cache; // the user's cache folder, where a claim goes that cannot stay

    QString id(const char* name) const {
        return QStringLiteral("file:") + runtime.path() + QLatin1Char('/') + QLatin1String(name) +
               QStringLiteral("/config.cfg");
    }

private slots:
    void initTestCase() {
        // The claims of this test live in a runtime folder of its own; the helpers inherit it.
        // The identities hold the folder's name too, so a run's names are its own on Windows.
        QVERIFY(runtime.isValid());
        QVERIFY(QFile::setPermissions(runtime.path(), QFileDevice::ReadOwner |
                                                          QFileDevice::WriteOwner |
                                                          QFileDevice::ExeOwner));
        qputenv("XDG_RUNTIME_DIR", runtime.path().toLocal8Bit());
        qputenv("XDG_CACHE_HOME", QFile::encodeName(cache.path()));
    }

    void aLaterStartAsksTheRunningCopyToShowItself() {
        SingleInstance instance(id("a"));
        QCOMPARE(instance.claim(), SingleInstance::Claim::First);
        QSignalSpy shown(&instance, &SingleInstance::showRequested);
        QCOMPARE(claimElsewhere(id("a")),
                 QByteArray("OtherShown ") + holderText(QCoreApplication::applicationPid()));
        QTRY_COMPARE(shown.count(), 1);
        // Each later start is one request.
        QCOMPARE(claimElsewhere(id("a")).left(10), QByteArray("OtherShown"));
        QTRY_COMPARE(shown.count(), 2);
    }

    void anotherIdentityIsAnotherCopy() {
        SingleInstance instance(id("a"));
        QCOMPARE(instance.claim(), SingleInstance::Claim::First);
        QSignalSpy shown(&instance, &SingleInstance::showRequested);
        QCOMPARE(claimElsewhere(id("b")).left(5), QByteArray("First"));
        QCOMPARE(shown.count(), 0);
    }

    void theClaimGoesWithItsHolder() {
        {
            SingleInstance instance(id("c"));
            QCOMPARE(instance.claim(), SingleInstance::Claim::First);
        }
        QCOMPARE(claimElsewhere(id("c")).left(5), QByteArray("First"));
    }

    void aHolderKilledLeavesNoClaim() {
        const QString identity = id("d");
        Helper holder(QStringLiteral("--hold"), identity);
        QVERIFY(holder.waitLine("held"));
        {
            SingleInstance later(identity);
            QCOMPARE(later.claim(), SingleInstance::Claim::OtherShown);
            QCOMPARE(QByteArray::number(later.holderPid()), holderText(holder.process.processId()));
            QVERIFY(holder.waitLine("shown"));
        }
        holder.process.kill(); // SIGKILL; TerminateProcess on Windows
        QVERIFY(holder.process.waitForFinished(5000));
#ifndef Q_OS_WIN
        // Its lock file and socket are still there; the claim is not.
        QVERIFY(!QDir(runtime.path() + QStringLiteral("/halvex-radex")).isEmpty());
#endif
        SingleInstance next(identity);
        QCOMPARE(next.claim(), SingleInstance::Claim::First);
        QSignalSpy shown(&next, &SingleInstance::showRequested);
        QCOMPARE(claimElsewhere(identity).left(10), QByteArray("OtherShown"));
        QTRY_COMPARE(shown.count(), 1);
    }

    // A copy that never gets to its event loop: the later start does not wait for ever.
    void aHolderThatDoesNotAnswer() {
#ifdef Q_OS_WIN
        QSKIP("Windows: the event is set whether or not the holder looks at it");
#endif
        const QString identity = id("e");
        Helper holder(QStringLiteral("--hold-busy"), identity);
        QVERIFY(holder.waitLine("held"));
        SingleInstance later(identity);
        QCOMPARE(later.claim(), SingleInstance::Claim::OtherSilent);
        QCOMPARE(later.holderPid(), holder.process.processId());
    }

#ifndef Q_OS_WIN
    // A claim folder or lock file that is not the user's own is never used, nor followed: the
    // claim goes to the user's private folder, where a later start finds it, and says so.
    void aClaimPlaceNotTheUsersOwn_data() {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<QString>("why");
        QTest::newRow("a folder others can write") << "open"
                                                   << "not a folder of this user's alone";
        QTest::newRow("another user's folder") << "other"
                                               << "not a folder of this user's alone";
        QTest::newRow("a link as the claim folder") << "link"
                                                    << "not a folder of this user's alone";
        QTest::newRow("a link at the lock file") << "lockLink"
                                                 << "not a file of this user's own";
    }
    void aClaimPlaceNotTheUsersOwn() {
        QFETCH(QString, kind);
        QFETCH(QString, why);
        QTemporaryDir shared;
        QVERIFY(QFile::setPermissions(shared.path(), QFileDevice::Permissions(0x7777)));
        const QString folder = shared.path() + QStringLiteral("/halvex-radex");
        QTemporaryDir target; // where a link points: must stay untouched
        const QString identity = id(qPrintable(QStringLiteral("g-") + kind));
        if (kind == QLatin1String("open")) {
            QVERIFY(QDir().mkdir(folder));
            QVERIFY(QFile::setPermissions(folder, QFileDevice::Permissions(0x7777)));
        } else if (kind == QLatin1String("other")) {
            if (geteuid() != 0)
                QSKIP("needs root to make another user's folder");
            QVERIFY(QDir().mkdir(folder));
            QCOMPARE(::chown(QFile::encodeName(folder).constData(), 65534, 65534), 0);
        } else if (kind == QLatin1String("link")) {
            QVERIFY(QFile::setPermissions(target.path(), QFileDevice::Permissions(0x7700)));
            QVERIFY(QFile::link(target.path(), folder));
        } else {
            QVERIFY(QDir().mkdir(folder));
            QVERIFY(QFile::setPermissions(folder, QFileDevice::Permissions(0x7700)));
            const QString lock = folder + QStringLiteral("/instance-") +
                                 platform::instanceKey(identity) + QStringLiteral(".lock");
            QVERIFY(QFile::link(target.filePath(QStringLiteral("lock")), lock));
        }
        const QByteArray saved = qgetenv("XDG_RUNTIME_DIR");
        qputenv("XDG_RUNTIME_DIR", QFile::encodeName(shared.path()));
        SingleInstance instance(identity);
        const SingleInstance::Claim claim = instance.claim();
        QSignalSpy shown(&instance, &SingleInstance::showRequested);
        const QByteArray later = claimElsewhere(identity);
        qputenv("XDG_RUNTIME_DIR", saved);
        QCOMPARE(claim, SingleInstance::Claim::First);
        QCOMPARE(later.left(10), QByteArray("OtherShown")); // not a second copy running
        QTRY_COMPARE(shown.count(), 1);
        QCOMPARE(instance.problem(), QString());
        QVERIFY2(instance.fallback().contains(why) &&
                     instance.fallback().contains(QStringLiteral("the claim is kept in ") +
                                                  cache.path()),
                 qPrintable(instance.fallback()));
        QVERIFY(QDir(target.path()).isEmpty());
        if (kind != QLatin1String("link") && kind != QLatin1String("lockLink"))
            QVERIFY(QDir(folder).isEmpty());
    }

    // Clients that connect and say nothing, more than may wait at once: the one thread is not
    // held by them, and a later start is still answered.
    void silentClientsDoNotHoldTheLoop() {
        const QString identity = id("h");
        SingleInstance instance(identity);
        QCOMPARE(instance.claim(), SingleInstance::Claim::First);
        QSignalSpy shown(&instance, &SingleInstance::showRequested);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        const QByteArray path = QFile::encodeName(runtime.path()) + "/halvex-radex/instance-" +
                                platform::instanceKey(identity).toLatin1() + ".socket";
        std::memcpy(address.sun_path, path.constData(), size_t(path.size()) + 1);
        std::vector<int> silent;
        QElapsedTimer clock;
        clock.start();
        while (silent.size() < 40 && clock.elapsed() < 5000) {
            const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
            if (::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0)
                silent.push_back(fd);
            else
                ::close(fd);
            QTest::qWait(5); // the holder's loop runs meanwhile, as it would
        }
        QCOMPARE(silent.size(), std::size_t(40));
        clock.restart();
        QCOMPARE(claimElsewhere(identity).left(10), QByteArray("OtherShown"));
        QTRY_COMPARE(shown.count(), 1);
        QVERIFY2(clock.elapsed() < 4000, qPrintable(QString::number(clock.elapsed())));
        for (const int fd : silent)
            ::close(fd);
    }
#endif
};

int main(int argc, char** argv) {
    if (argc == 3 && QByteArray(argv[1]).startsWith("--") && QByteArray(argv[1]) != "--")
        return runHelper(argc, argv);
    QCoreApplication app(argc, argv);
    TestSingleInstance test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_singleinstance.moc"
