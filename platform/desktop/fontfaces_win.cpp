#include "platform/desktop/fontfaces.h"

namespace platform {

// TrueType faces every Windows 10/11 has, nearest to the ones the layout was made for: "MS Sans
// Serif" is a raster face there with a few fixed sizes, too small for the count. Tahoma comes
// next in width; the credit line's face is missing on some editions, Consolas stands in.
const FontFaces& fontFaces() {
    static const FontFaces faces{
        {QStringLiteral("Microsoft Sans Serif"), QStringLiteral("Tahoma")},
        QFont::Unstretched,
        {QStringLiteral("Microsoft Sans Serif"), QStringLiteral("Tahoma")},
        {QStringLiteral("Terminal")},
        {QStringLiteral("Lucida Console"), QStringLiteral("Consolas")},
    };
    return faces;
}

} // namespace platform
