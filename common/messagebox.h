#pragma once
#include <QString>
#include <functional>

// The program's modal message boxes. Texts are always shown as plain text.
enum class BoxKind { Error, Information, Question, EscapedError };
enum class BoxAnswer { Ok, Yes, No };

struct BoxRequest {
    BoxKind kind;
    QString title;
    QString text;
};

void ErrorBox(const QString& text);       // title "Error", one "OK" button
void InformationBox(const QString& text); // title "Information", one "OK" button
bool QuestionBox(const QString& text);    // title "Information", "Yes" and "No"; true on Yes

// An error that escaped a handler: title is the application title, the message gets a full
// stop unless its last character is one or sorts before it.
void EscapedErrorBox(const QString& message);
QString WithFullStop(const QString& message);

// The window a box is modal to (the main window): it takes no input while a box is open, but
// the tray icon and the other windows keep working.
class QWidget;
void SetBoxOwner(QWidget* owner);

// Test seam: while set, every box goes to the handler instead of the screen, and its answer is
// the button chosen. The handler may run an event loop, as a real modal box would.
using BoxSeam = std::function<BoxAnswer(const BoxRequest&)>;
void SetBoxSeam(BoxSeam seam);
