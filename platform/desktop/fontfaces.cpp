#include "platform/desktop/fontfaces.h"
#include <QFontMetrics>
#include <algorithm>

namespace platform {

QFont narrowedToFit(QFont font, const QStringList& texts, int room) {
    int widest = 0;
    for (const QString& text : texts)
        widest = std::max(widest, QFontMetrics(font).horizontalAdvance(text));
    if (widest <= room || room <= 0)
        return font;
    const int stretch = font.stretch() > 0 ? font.stretch() : int(QFont::Unstretched);
    // Widths do not scale exactly with the stretch (hinting): step down until it fits.
    for (int s = stretch * room / widest; s >= 50; --s) {
        font.setStretch(s);
        widest = 0;
        for (const QString& text : texts)
            widest = std::max(widest, QFontMetrics(font).horizontalAdvance(text));
        if (widest <= room)
            return font;
    }
    font.setStretch(50);
    return font;
}

} // namespace platform
