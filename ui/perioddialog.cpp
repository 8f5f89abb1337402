#include "ui/perioddialog.h"

TForm2::TForm2(QWidget* parent) : QDialog(parent) {
    setWindowTitle(QStringLiteral("Set submission period"));
}
