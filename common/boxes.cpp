#include "common/boxes.h"
#include "common/addlog.h"
#include "common/program.h"

namespace {
BoxSeam& seam() {
    static BoxSeam s;
    return s;
}

BoxPresenter& presenter() {
    static BoxPresenter p;
    return p;
}

BoxAnswer show(BoxKind kind, const QString& title, const QString& text) {
    const BoxRequest request{kind, title, text};
    if (seam())
        return seam()(request);
    if (presenter())
        return presenter()(request);
    const bool error = kind == BoxKind::Error || kind == BoxKind::EscapedError;
    addLog((error ? QStringLiteral("[ERROR] ") : QStringLiteral("[INFO] ")) + text);
    return kind == BoxKind::Question ? BoxAnswer::No : BoxAnswer::Ok;
}
} // namespace

void errorBox(const QString& text) {
    show(BoxKind::Error, QStringLiteral("Error"), text);
}

void informationBox(const QString& text) {
    show(BoxKind::Information, QStringLiteral("Information"), text);
}

bool questionBox(const QString& text) {
    return show(BoxKind::Question, QStringLiteral("Information"), text) == BoxAnswer::Yes;
}

QString withFullStop(const QString& message) {
    if (!message.isEmpty() && message.back() > QLatin1Char('.'))
        return message + QLatin1Char('.');
    return message;
}

void escapedErrorBox(const QString& message) {
    show(BoxKind::EscapedError, QString::fromLatin1(kApplicationTitle), withFullStop(message));
}

void setBoxPresenter(BoxPresenter p) {
    presenter() = std::move(p);
}

void setBoxSeam(BoxSeam s) {
    seam() = std::move(s);
}
