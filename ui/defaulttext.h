#pragma once
#include <QString>

class QLineEdit;

// A field that still holds the settings file's default ("user_name", "password") looks like
// placeholder text: the skin draws it in the fields' dim colour (property "defaultText"), so
// it does not pass for a real account. The text itself stays in the field and in the file:
// the upload switch and the credentials check read it there and know it for the default.
void markDefaultText(QLineEdit* edit, const QString& defaultText);
// Looks again, after a text set with the field's signals blocked.
void refreshDefaultText(QLineEdit* edit);
