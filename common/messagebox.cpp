#include "common/messagebox.h"
#include "common/globals.h"
#include <QApplication>
#include <QMessageBox>
#include <QPointer>
#include <QPushButton>

namespace {
BoxSeam& seam() {
    static BoxSeam s;
    return s;
}

QPointer<QWidget>& owner() {
    static QPointer<QWidget> w;
    return w;
}

BoxAnswer show(BoxKind kind, const QString& title, const QString& text) {
    if (seam())
        return seam()(BoxRequest{kind, title, text});

    QMessageBox box(kind == BoxKind::Information || kind == BoxKind::Question
                        ? QMessageBox::Information
                        : QMessageBox::Critical,
                    title, text, QMessageBox::NoButton,
                    QApplication::activeModalWidget() ? QApplication::activeModalWidget()
                                                      : owner().data());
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
} // namespace

void ErrorBox(const QString& text) { show(BoxKind::Error, QStringLiteral("Error"), text); }

void InformationBox(const QString& text) {
    show(BoxKind::Information, QStringLiteral("Information"), text);
}

bool QuestionBox(const QString& text) {
    return show(BoxKind::Question, QStringLiteral("Information"), text) == BoxAnswer::Yes;
}

QString WithFullStop(const QString& message) {
    if (!message.isEmpty() && message.back() > QLatin1Char('.'))
        return message + QLatin1Char('.');
    return message;
}

void EscapedErrorBox(const QString& message) {
    show(BoxKind::EscapedError, QString::fromLatin1(kApplicationTitle), WithFullStop(message));
}

void SetBoxSeam(BoxSeam s) { seam() = std::move(s); }

void SetBoxOwner(QWidget* w) { owner() = w; }
