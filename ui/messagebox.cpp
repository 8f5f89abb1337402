#include "ui/messagebox.h"
#include <QApplication>
#include <QMessageBox>
#include <QPointer>
#include <QPushButton>

namespace {
QPointer<QWidget>& owner() {
    static QPointer<QWidget> w;
    return w;
}
} // namespace

BoxAnswer showMessageBox(const BoxRequest& request) {
    const BoxKind kind = request.kind;
    QMessageBox box(
        kind == BoxKind::Information || kind == BoxKind::Question ? QMessageBox::Information
                                                                  : QMessageBox::Critical,
        request.title, request.text, QMessageBox::NoButton,
        QApplication::activeModalWidget() ? QApplication::activeModalWidget() : owner().data());
    box.setTextFormat(Qt::PlainText);
    if (kind == BoxKind::Question) {
        box.addButton(QMessageBox::Yes)->setText(QStringLiteral("Yes"));
        box.addButton(QMessageBox::No)->setText(QStringLiteral("No"));
        box.setEscapeButton(QMessageBox::No);
    } else {
        box.addButton(QMessageBox::Ok)->setText(QStringLiteral("OK"));
    }
    box.setWindowModality(box.parentWidget() ? Qt::WindowModal : Qt::ApplicationModal);
    return box.exec() == QMessageBox::Yes ? BoxAnswer::Yes
           : kind == BoxKind::Question    ? BoxAnswer::No
                                          : BoxAnswer::Ok;
}

void setBoxOwner(QWidget* w) {
    owner() = w;
}
