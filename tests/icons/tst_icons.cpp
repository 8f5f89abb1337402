// The pictures built into the program: each name offers its sizes, each drawn from its own
// SVG source, as that source looks drawn at that size.
#include "platform/desktop/skin.h"
#include <QApplication>
#include <QPainter>
#include <QSvgRenderer>
#include <QTest>

namespace {

QImage drawnFromSource(const QString& name, int size) {
    QSvgRenderer renderer(QStringLiteral(ICON_SOURCE_DIR "/%1.svg").arg(name));
    QImage image(size, size, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing);
    renderer.render(&painter);
    painter.end();
    return image.convertToFormat(QImage::Format_ARGB32);
}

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
        QTest::addColumn<QList<int>>("sizes");
        QTest::newRow("program") << QStringLiteral("badge") << QList<int>{16, 24, 32, 48, 64};
        for (const char* name : {"info", "gear", "about", "quit"})
            QTest::newRow(name) << QString::fromLatin1(name) << QList<int>{16, 32};
    }

    void pictures() {
        QFETCH(QString, name);
        QFETCH(QList<int>, sizes);
        const QIcon icon =
            name == QLatin1String("badge") ? platform::programIcon() : platform::skinIcon(name);
        QVERIFY(!icon.isNull());
        QList<QSize> offered;
        for (int size : sizes)
            offered << QSize(size, size);
        QCOMPARE(icon.availableSizes(), offered);
        for (int size : sizes) {
            const QImage built =
                icon.pixmap(size, size).toImage().convertToFormat(QImage::Format_ARGB32);
            QCOMPARE(built.size(), QSize(size, size));
            const QImage source = drawnFromSource(name, size);
            QVERIFY2(largestDifference(built, source) == 0,
                     qPrintable(QStringLiteral("%1 at %2 px differs from its source by %3")
                                    .arg(name)
                                    .arg(size)
                                    .arg(largestDifference(built, source))));
        }
    }
};

QTEST_MAIN(TestIcons)
#include "tst_icons.moc"
