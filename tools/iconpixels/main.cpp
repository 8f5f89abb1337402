// iconpixels <picture.svg> <output stem> <size>...
// Writes <output stem>-<size>.argb for each size: the picture drawn antialiased on a
// transparent square, as size * size premultiplied 32-bit ARGB pixels in this machine's byte
// order, rows top to bottom, nothing else.
#include <QFile>
#include <QGuiApplication>
#include <QImage>
#include <QPainter>
#include <QSvgRenderer>
#include <cstdio>

int main(int argc, char** argv) {
    if (argc < 4) {
        std::fputs("usage: iconpixels <picture.svg> <output stem> <size>...\n", stderr);
        return 2;
    }
    qputenv("QT_QPA_PLATFORM", "offscreen"); // a build machine has no display
    QGuiApplication app(argc, argv);
    QSvgRenderer renderer(QString::fromLocal8Bit(argv[1]));
    if (!renderer.isValid()) {
        std::fprintf(stderr, "iconpixels: %s is no SVG picture\n", argv[1]);
        return 1;
    }
    for (int i = 3; i < argc; ++i) {
        const int size = std::atoi(argv[i]);
        if (size <= 0) {
            std::fprintf(stderr, "iconpixels: bad size %s\n", argv[i]);
            return 2;
        }
        QImage image(size, size, QImage::Format_ARGB32_Premultiplied);
        image.fill(Qt::transparent);
        QPainter painter(&image);
        painter.setRenderHint(QPainter::Antialiasing);
        renderer.render(&painter);
        painter.end();
        const QString out = QString::fromLocal8Bit(argv[2]) + QStringLiteral("-%1.argb").arg(size);
        QFile file(out);
        bool written = file.open(QIODevice::WriteOnly | QIODevice::Truncate);
        for (int y = 0; written && y < size; ++y) {
            const auto* row = reinterpret_cast<const char*>(image.constScanLine(y));
            written = file.write(row, qint64(size) * 4) == qint64(size) * 4;
        }
        if (!written || !file.flush()) {
            std::fprintf(stderr, "iconpixels: cannot write %s\n", qPrintable(out));
            return 1;
        }
    }
    return 0;
}
