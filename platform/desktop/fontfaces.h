#pragma once
#include <QFont>
#include <QStringList>

namespace platform {

// The faces the window's texts are set in, nearest first. Windows has the program's own faces;
// elsewhere the nearest installed ones stand in, narrowed where the captions' places need it.
struct FontFaces {
    QStringList window;   // captions, count and switch
    int windowStretch;    // QFont stretch for the window's face
    QStringList dialog;   // the period dialog
    QStringList terminal; // the log
    QStringList credit;   // the credit line
};

const FontFaces& fontFaces();

// The font, narrowed (down to half its width) so that the widest of the texts fits the room in
// pixels; as it is when they fit. The faces a system gives for the names above differ in width.
QFont narrowedToFit(QFont font, const QStringList& texts, int room);

} // namespace platform
