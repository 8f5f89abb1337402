#include "platform/desktop/fontfaces.h"

namespace platform {

// Every Windows has these faces; the layout was made for them, so no narrowing.
const FontFaces& fontFaces() {
    static const FontFaces faces{
        {QStringLiteral("MS Sans Serif")},  QFont::Unstretched,
        {QStringLiteral("MS Sans Serif")},  {QStringLiteral("Terminal")},
        {QStringLiteral("Lucida Console")},
    };
    return faces;
}

} // namespace platform
