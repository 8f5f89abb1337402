// The pictures built into the program: each name offers its sizes, each drawn from its own
// SVG source, as that source looks drawn at that size. The tray's state icons are the program's
// badge with the state's mark drawn over it, and tell apart at the smallest size.
#include "platform/desktop/skin.h"
#include <QApplication>
#include <QPainter>
#include <QSvgRenderer>
#include <QTest>

namespace {

// The sources drawn one over the other, as the build composes them.
QImage drawnFromSources(const QStringList& names, int size) {
    QImage image(size, size, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing);
    for (const QString& name : names) {
        QSvgRenderer renderer(QStringLiteral(ICON_SOURCE_DIR "/%1.svg").arg(name));
        renderer.render(&painter);
    }
    painter.end();
    return image.convertToFormat(QImage::Format_ARGB32);
}

const QStringList kTrayStates = {"off", "confirmed", "failed", "missing", "alarm"};

// Largest difference of any channel of any pixel.
int largestDifference(const QImage& a, const QImage& b) {
    int worst = 0;
    for (int y = 0; y < a.height(); ++y)
        for (int x = 0; x < a.width(); ++x) {
            const QRgb p = a.pixel(x, y), q = b.pixel(x, y);
            worst = std::max({worst, std::abs(qAlpha(p) - qAlpha(q)), std::abs(qRed(p) - qRed(q)),
                              std::abs(qGreen(p) - qGreen(q)), std::abs(qBlue(p) - qBlue(q))});
        }
    return worst;
}

} // namespace

class TestIcons : public QObject {
    Q_OBJECT
private slots:
    void pictures_data() {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QStringList>("layers");
        QTest::addColumn<QList<int>>("sizes");
        QTest::newRow("program") << QStringLiteral("badge") << QStringList{"badge"}
                                 << QList<int>{16, 24, 32, 48, 64};
        for (const char* name : {"info", "gear", "about", "quit"})
            QTest::newRow(name) << QString::fromLatin1(name) << QStringList{name}
                                << QList<int>{16, 32};
        for (const QString& state : kTrayStates)
            QTest::newRow(qPrintable("tray " + state))
                << "tray-" + state << QStringList{"badge", "marks/" + state}
                << QList<int>{16, 22, 24, 32, 48, 64};
    }

    void pictures() {
        QFETCH(QString, name);
        QFETCH(QStringList, layers);
        QFETCH(QList<int>, sizes);
        const QIcon icon = name == QLatin1String("badge") ? platform::programIcon()
                           : name.startsWith(QLatin1String("tray-"))
                               ? platform::trayStateIcon(name.mid(5))
                               : platform::skinIcon(name);
        QVERIFY(!icon.isNull());
        QList<QSize> offered;
        for (int size : sizes)
            offered << QSize(size, size);
        QCOMPARE(icon.availableSizes(), offered);
        for (int size : sizes) {
            const QImage built =
                icon.pixmap(size, size).toImage().convertToFormat(QImage::Format_ARGB32);
            QCOMPARE(built.size(), QSize(size, size));
            const QImage source = drawnFromSources(layers, size);
            QVERIFY2(largestDifference(built, source) == 0,
                     qPrintable(QStringLiteral("%1 at %2 px differs from its source by %3")
                                    .arg(name)
                                    .arg(size)
                                    .arg(largestDifference(built, source))));
        }
    }

    // At 16 pixels every state's icon differs from the others and from the plain badge in
    // many pixels, not in a stray edge pixel.
    void trayStatesTellApart() {
        QList<QPair<QString, QImage>> icons{
            {QStringLiteral("badge"),
             platform::programIcon().pixmap(16, 16).toImage().convertToFormat(
                 QImage::Format_ARGB32)}};
        for (const QString& state : kTrayStates)
            icons.append(
                {state, platform::trayStateIcon(state).pixmap(16, 16).toImage().convertToFormat(
                            QImage::Format_ARGB32)});
        for (qsizetype i = 0; i < icons.size(); ++i)
            for (qsizetype j = i + 1; j < icons.size(); ++j) {
                int differing = 0;
                for (int y = 0; y < 16; ++y)
                    for (int x = 0; x < 16; ++x)
                        differing += icons[i].second.pixel(x, y) != icons[j].second.pixel(x, y);
                QVERIFY2(differing >= 20, qPrintable(QStringLiteral("%1 and %2 differ in %3 pixels")
                                                         .arg(icons[i].first, icons[j].first)
                                                         .arg(differing)));
            }
    }
};

QTEST_MAIN(TestIcons)
#include "tst_icons.moc"
