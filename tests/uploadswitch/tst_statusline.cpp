// The last-update line: its text, and statusTimer keeping it current.
#include "device/radex.h"
#include "platform/timer/timer.h"
#include "service/uploader.h"
#include "settings/settings.h"
#include "ui/statusline.h"
#include <QLabel>
#include <QtTest>

namespace {
QDateTime at(const char* text) {
    return QDateTime::fromString(text, Qt::ISODateWithMs);
}
} // namespace

class TestStatusLine : public QObject {
    Q_OBJECT
private slots:
    void cleanup() { setStatusClock({}); }

    void text_data() {
        QTest::addColumn<bool>("uploaded");
        QTest::addColumn<QDateTime>("last");
        QTest::addColumn<QDateTime>("now");
        QTest::addColumn<QString>("expected");
        const QDateTime t = at("2026-12-20T10:00:00.000");
        QTest::newRow("nothing confirmed") << false << QDateTime() << t << "Last update : N/A";
        QTest::newRow("refused after a confirmation")
            << false << t << t.addSecs(5) << "Last update : N/A";
        QTest::newRow("just confirmed") << true << t << t << "Last update 0 seconds ago";
        QTest::newRow("one second stays plural")
            << true << t << t.addSecs(1) << "Last update 1 seconds ago";
        QTest::newRow("999 ms is still 0")
            << true << t << t.addMSecs(999) << "Last update 0 seconds ago";
        QTest::newRow("1999 ms truncates to 1")
            << true << t << t.addMSecs(1999) << "Last update 1 seconds ago";
        QTest::newRow("across midnight")
            << true << at("2026-12-20T23:59:50.000") << at("2026-12-21T00:00:05.000")
            << "Last update 15 seconds ago";
        QTest::newRow("clock set back: absolute, truncated")
            << true << t << t.addMSecs(-5500) << "Last update 5 seconds ago";
        QTest::newRow("two days") << true << t << t.addDays(2) << "Last update 172800 seconds ago";
    }
    void text() {
        QFETCH(bool, uploaded);
        QFETCH(QDateTime, last);
        QFETCH(QDateTime, now);
        QFETCH(QString, expected);
        QCOMPARE(lastUpdateText(uploaded, last, now), expected);
    }

    // statusTimer at its 100 ms keeps the line current from the uploader's confirmations and the
    // clock.
    void statusTimerKeepsTheLineCurrent() {
        Settings settings{QString()};
        Radex radex;
        Uploader uploader(settings, radex);
        QDateTime now = at("2026-12-20T23:59:58.300");
        setStatusClock([&] { return now; });
        QLabel lastUpdatePanel(QStringLiteral("Last update : N/A"));
        platform::Timer statusTimer;
        statusTimer.setInterval(100);
        QObject::connect(&statusTimer, &platform::Timer::timeout,
                         [&] { onStatusTimeout(lastUpdatePanel, uploader); });
        statusTimer.setEnabled(true);

        QTest::qWait(250);
        QCOMPARE(lastUpdatePanel.text(), QStringLiteral("Last update : N/A"));

        uploader.onSubmissionAnswer("ok<br>"); // a confirmation
        QVERIFY(uploader.isConfirmed());
        now = uploader.lastUploadTime();
        QTRY_COMPARE(lastUpdatePanel.text(), QStringLiteral("Last update 0 seconds ago"));
        now = now.addMSecs(1000);
        QTRY_COMPARE(lastUpdatePanel.text(), QStringLiteral("Last update 1 seconds ago"));
        now = now.addSecs(14);
        QTRY_COMPARE(lastUpdatePanel.text(), QStringLiteral("Last update 15 seconds ago"));

        uploader.onSubmissionAnswer("incorrect"); // the credentials were refused
        QTRY_COMPARE(lastUpdatePanel.text(), QStringLiteral("Last update : N/A"));
    }
};

QTEST_MAIN(TestStatusLine)
#include "tst_statusline.moc"
