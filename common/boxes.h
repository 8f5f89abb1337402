#pragma once
#include <QString>
#include <functional>

// The modal boxes the program asks for. Code below the window asks through these functions;
// the window decides how a box is shown (ui/messagebox.h), so nothing here needs widgets.
enum class BoxKind { Error, Information, Question, EscapedError };
enum class BoxAnswer { Ok, Yes, No };

struct BoxRequest {
    BoxKind kind;
    QString title;
    QString text;
};

void errorBox(const QString& text);       // title "Error", one "OK" button
void informationBox(const QString& text); // title "Information", one "OK" button
bool questionBox(const QString& text);    // title "Information", "Yes" and "No"; true on Yes

// An error that escaped a handler: title is the application title, the message gets a full
// stop unless its last character is one or sorts before it.
void escapedErrorBox(const QString& message);
QString withFullStop(const QString& message);

// Shows a box and returns the button chosen. The main window installs the real boxes while
// it exists; with none installed a box becomes a log line and a question is answered No.
using BoxPresenter = std::function<BoxAnswer(const BoxRequest&)>;
void setBoxPresenter(BoxPresenter presenter);

// Test seam: while set, every box goes to the handler instead of the presenter, and its answer
// is the button chosen. The handler may run an event loop, as a real modal box would.
using BoxSeam = BoxPresenter;
void setBoxSeam(BoxSeam seam);
