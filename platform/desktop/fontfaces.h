#pragma once
#include <QFont>
#include <QStringList>

namespace platform {

// The faces the window's texts are set in, nearest first. Windows has the program's own faces;
// elsewhere the nearest installed ones stand in, narrowed where the captions' places need it.
struct FontFaces {
    QStringList form;     // captions, count and switch
    int formStretch;      // QFont stretch for the form face
    QStringList dialog;   // the period dialog
    QStringList terminal; // the log
    QStringList credit;   // the credit line
};

const FontFaces& fontFaces();

} // namespace platform
