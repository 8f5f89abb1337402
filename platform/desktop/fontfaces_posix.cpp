#include "platform/desktop/fontfaces.h"

namespace platform {

// "MS Sans Serif" does not exist here; the condensed sans face comes closest to its width, so
// the captions fit the places laid out for it. The dialog names it first anyway: fontconfig
// substitutes the nearest sans face.
const FontFaces& fontFaces() {
    static const FontFaces faces{
        {QStringLiteral("DejaVu Sans Condensed"), QStringLiteral("Arial Narrow"),
         QStringLiteral("Liberation Sans Narrow")},
        QFont::SemiCondensed,
        {QStringLiteral("MS Sans Serif"), QStringLiteral("DejaVu Sans")},
        {QStringLiteral("Terminal"), QStringLiteral("DejaVu Sans Mono")},
        {QStringLiteral("Lucida Console"), QStringLiteral("DejaVu Sans Mono")},
    };
    return faces;
}

} // namespace platform
