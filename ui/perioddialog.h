#pragma once
#include <QDialog>

// The submission period dialog.
class TForm2 : public QDialog {
    Q_OBJECT
public:
    explicit TForm2(QWidget* parent = nullptr);
};
