#include "ui/defaulttext.h"
#include <QLineEdit>
#include <QPalette>
#include <QStyle>

namespace {
void showLook(QLineEdit* edit, bool isDefault) {
    if (edit->property("defaultText").toBool() == isDefault)
        return;
    edit->setProperty("defaultText", isDefault);
    // Without the skin (tests, other styles) the palette says it the same way.
    QPalette palette = edit->palette();
    palette.setColor(QPalette::Text, isDefault ? palette.color(QPalette::PlaceholderText)
                                               : QPalette().color(QPalette::Text));
    edit->setPalette(palette);
    edit->style()->unpolish(edit);
    edit->style()->polish(edit);
    edit->update();
}
} // namespace

void markDefaultText(QLineEdit* edit, const QString& defaultText) {
    edit->setProperty("defaultValue", defaultText);
    QObject::connect(edit, &QLineEdit::textChanged, edit, [edit] { refreshDefaultText(edit); });
    refreshDefaultText(edit);
}

void refreshDefaultText(QLineEdit* edit) {
    showLook(edit, edit->text() == edit->property("defaultValue").toString());
}
