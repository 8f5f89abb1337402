// The last-update line: its text, and Timer2 keeping it current.
#include "common/globals.h"
#include "platform/timer.h"
#include "ui/statusline.h"
#include <QLabel>
#include <QtTest>

namespace {
QDateTime At(const char* text) {
    return QDateTime::fromString(text, Qt::ISODateWithMs);
}
} // namespace

class TestStatusLine : public QObject {
    Q_OBJECT
private slots:
    void init() { ResetProgramValues(); }
    void cleanup() {
        SetStatusClock({});
        ResetProgramValues();
    }

    void text_data() {
        QTest::addColumn<bool>("uploaded");
        QTest::addColumn<QDateTime>("last");
        QTest::addColumn<QDateTime>("now");
        QTest::addColumn<QString>("expected");
        const QDateTime t = At("2026-12-20T10:00:00.000");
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
            << true << At("2026-12-20T23:59:50.000") << At("2026-12-21T00:00:05.000")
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
        QCOMPARE(LastUpdateText(uploaded, last, now), expected);
    }

    // Timer2 at its 100 ms keeps the line current from the program-wide values and the clock.
    void timer2KeepsTheLineCurrent() {
        QDateTime now = At("2026-12-20T23:59:58.300");
        SetStatusClock([&] { return now; });
        QLabel sPanel4(QStringLiteral("Last update : N/A"));
        platform::Timer Timer2;
        Timer2.SetInterval(100);
        Timer2.OnTimer = [&] { Timer2Timer(sPanel4); };
        Timer2.SetEnabled(true);

        QTest::qWait(250);
        QCOMPARE(sPanel4.text(), QStringLiteral("Last update : N/A"));

        LastUpload = now; // a confirmation
        Uploaded = true;
        QTRY_COMPARE(sPanel4.text(), QStringLiteral("Last update 0 seconds ago"));
        now = now.addMSecs(1000);
        QTRY_COMPARE(sPanel4.text(), QStringLiteral("Last update 1 seconds ago"));
        now = now.addSecs(14); // past midnight
        QTRY_COMPARE(sPanel4.text(), QStringLiteral("Last update 15 seconds ago"));

        Uploaded = false; // the credentials were refused
        QTRY_COMPARE(sPanel4.text(), QStringLiteral("Last update : N/A"));
    }
};

QTEST_MAIN(TestStatusLine)
#include "tst_statusline.moc"
