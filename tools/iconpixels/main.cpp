// iconpixels <picture.svg> <output stem> <size>...
// Writes <output stem>-<size>.argb for each size: the picture drawn antialiased on a
// transparent square, as size * size premultiplied 32-bit ARGB pixels in this machine's byte
// order, rows top to bottom, nothing else.
// iconpixels --ico <picture.svg> <output.ico> <size>...
// Writes one Windows icon file holding the picture at each size (at most 256), each as PNG.
#include <QBuffer>
#include <QFile>
#include <QGuiApplication>
#include <QImage>
#include <QPainter>
#include <QSvgRenderer>
#include <QtEndian>
#include <cstdio>
#include <string_view>
#include <vector>

namespace {

QImage drawn(QSvgRenderer& renderer, int size) {
    QImage image(size, size, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing);
    renderer.render(&painter);
    painter.end();
    return image;
}

template <typename T> void put(QByteArray& out, T value) {
    const T le = qToLittleEndian(value);
    out.append(reinterpret_cast<const char*>(&le), sizeof le);
}

// ICONDIR, one ICONDIRENTRY per picture, then the PNG data (Windows Vista and later).
QByteArray iconFile(QSvgRenderer& renderer, const std::vector<int>& sizes) {
    std::vector<QByteArray> pngs;
    for (int size : sizes) {
        QByteArray png;
        QBuffer buffer(&png);
        buffer.open(QIODevice::WriteOnly);
        if (!drawn(renderer, size).convertToFormat(QImage::Format_ARGB32).save(&buffer, "PNG"))
            return {};
        pngs.push_back(png);
    }
    QByteArray out;
    put<quint16>(out, 0);
    put<quint16>(out, 1); // icon
    put<quint16>(out, quint16(sizes.size()));
    quint32 offset = quint32(6 + 16 * sizes.size());
    for (size_t i = 0; i < sizes.size(); ++i) {
        const auto side = quint8(sizes[i] >= 256 ? 0 : sizes[i]); // 0 means 256
        out.append(char(side));
        out.append(char(side));
        out.append(char(0)); // no palette
        out.append(char(0));
        put<quint16>(out, 1);  // planes
        put<quint16>(out, 32); // bits per pixel
        put<quint32>(out, quint32(pngs[i].size()));
        put<quint32>(out, offset);
        offset += quint32(pngs[i].size());
    }
    for (const QByteArray& png : pngs)
        out.append(png);
    return out;
}

bool writeFile(const QString& path, const char* data, qint64 size, QFile::OpenMode extra = {}) {
    QFile file(path);
    return file.open(QIODevice::WriteOnly | extra) && file.write(data, size) == size &&
           file.flush();
}

} // namespace

int main(int argc, char** argv) {
    const bool ico = argc > 1 && std::string_view(argv[1]) == "--ico";
    const int first = ico ? 2 : 1;
    if (argc < first + 3) {
        std::fputs("usage: iconpixels [--ico] <picture.svg> <output> <size>...\n", stderr);
        return 2;
    }
    qputenv("QT_QPA_PLATFORM", "offscreen"); // a build machine has no display
    QGuiApplication app(argc, argv);
    QSvgRenderer renderer(QString::fromLocal8Bit(argv[first]));
    if (!renderer.isValid()) {
        std::fprintf(stderr, "iconpixels: %s is no SVG picture\n", argv[first]);
        return 1;
    }
    std::vector<int> sizes;
    for (int i = first + 2; i < argc; ++i) {
        const int size = std::atoi(argv[i]);
        if (size <= 0 || (ico && size > 256)) {
            std::fprintf(stderr, "iconpixels: bad size %s\n", argv[i]);
            return 2;
        }
        sizes.push_back(size);
    }
    const QString output = QString::fromLocal8Bit(argv[first + 1]);
    if (ico) {
        const QByteArray data = iconFile(renderer, sizes);
        if (data.isEmpty() || !writeFile(output, data.constData(), data.size(), QFile::Truncate)) {
            std::fprintf(stderr, "iconpixels: cannot write %s\n", qPrintable(output));
            return 1;
        }
        return 0;
    }
    for (int size : sizes) {
        const QImage image = drawn(renderer, size);
        const QString out = output + QStringLiteral("-%1.argb").arg(size);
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
