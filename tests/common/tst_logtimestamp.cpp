// The time stamp of log lines and of the tray hint: the locale's short date and long time,
// without the time zone and without what framed it.
#include "common/addlog.h"
#include <QLocale>
#include <QRegularExpression>
#include <QTest>
#include <QTimeZone>

namespace {

// 13:04:07 on 2026-03-09, in a zone whose name every locale prints as letters.
QDateTime sample() {
    return QDateTime(QDate(2026, 3, 9), QTime(13, 4, 7), QTimeZone("Europe/Madrid"));
}

} // namespace

class TestLogTimestamp : public QObject {
    Q_OBJECT
private slots:
    void cleanup() { QLocale::setDefault(QLocale::system()); }

    void clockWithoutZone_data() {
        QTest::addColumn<QString>("locale");
        QTest::addColumn<QString>("clock"); // what follows the date and its blank
        // The zone was in round brackets.
        QTest::newRow("es_ES") << "es_ES"
                               << "13:04:07";
        QTest::newRow("ca_ES") << "ca_ES"
                               << "13:04:07";
        QTest::newRow("hr_HR") << "hr_HR"
                               << "13:04:07";
        QTest::newRow("eu_ES") << "eu_ES"
                               << "13:04:07";
        QTest::newRow("fa_IR") << "fa_IR" << QString::fromUtf8("۱۳:۰۴:۰۷");
        QTest::newRow("uz_UZ") << "uz_UZ"
                               << "13:04:07";
        // In square brackets, after a day-period marker.
        // Qt 6.4 knows no flexible day period ("B") and prints it as the letter.
        QTest::newRow("zh_TW") << "zh_TW"
                               << "B13:04:07";
        QTest::newRow("zh_HK") << "zh_HK" << QString::fromUtf8("下午1:04:07");
        // Plain blank before the zone, and the zone first.
        QTest::newRow("en_US") << "en_US"
                               << "1:04:07 PM";
        QTest::newRow("de_DE") << "de_DE"
                               << "13:04:07";
        QTest::newRow("ko_KR") << "ko_KR" << QString::fromUtf8("오후 1시 4분 7초");
        QTest::newRow("C") << "C"
                           << "13:04:07";
    }

    void clockWithoutZone() {
        QFETCH(QString, locale);
        QFETCH(QString, clock);
        QLocale::setDefault(QLocale(locale));
        const QDateTime when = sample();
        const QString date = QLocale(locale).toString(when.date(), QLocale::ShortFormat);
        QCOMPARE(logTimestamp(when), date + ' ' + clock);
    }

    // Every locale Qt knows: no zone, no empty brackets, no blank at the end.
    void noLocaleLeavesBracketsOrZone() {
        const QDateTime when = sample();
        const QStringList zoneNames{when.timeZoneAbbreviation(), QStringLiteral("CET"),
                                    QStringLiteral("GMT+1"), QStringLiteral("UTC+1")};
        const QRegularExpression emptyFrame(QStringLiteral("[(\\[\uFF08]\\s*[)\\]\uFF09]"));
        QStringList bad;
        const QList<QLocale> all = QLocale::matchingLocales(
            QLocale::AnyLanguage, QLocale::AnyScript, QLocale::AnyTerritory);
        QVERIFY(all.size() > 300);
        for (const QLocale& locale : all) {
            QLocale::setDefault(locale);
            const QString stamp = logTimestamp(when);
            const QString clock = locale.toString(when.time(), QLocale::LongFormat);
            bool zone = false;
            for (const QString& name : zoneNames)
                zone = zone || (stamp.contains(name) && !clock.isEmpty());
            if (zone || stamp.contains(emptyFrame) || stamp.back().isSpace() ||
                stamp.contains(QStringLiteral("  ")))
                bad << locale.name() + ": \"" + stamp + '"';
        }
        QVERIFY2(bad.isEmpty(), qPrintable(bad.join(QStringLiteral("; "))));
    }
};

QTEST_GUILESS_MAIN(TestLogTimestamp)
#include "tst_logtimestamp.moc"
