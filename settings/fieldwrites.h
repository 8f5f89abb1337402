#pragma once
#include <QList>
#include <QObject>
#include <QString>
#include <QTimer>
#include <functional>

namespace settings {

// A field's text as one line: a pasted line break cannot be stored, so it is left out of the
// field too, and field, file and submission hold the same text.
QString withoutLineBreaks(const QString& text);

// The writes of the user name and password fields, one per keystroke. A refused write is not
// thrown into the keystroke's handler: a box there would take the keystrokes typed while it is
// up. The refusal is logged at once and shown in one box per failing state, when typing pauses
// (or at close); the window holds refusalDue back while the keyboard is in a field, as no pause
// is long enough for every typist. Every field whose text the file does not hold yet is
// written again with each later keystroke, and the log says when the file takes the writes
// again.
class FieldWrites : public QObject {
    Q_OBJECT
public:
    static constexpr int kPauseMs = 1000; // typing paused this long: the box may come

    explicit FieldWrites(QObject* parent = nullptr);

    // Runs `write`, the store of the field `field`'s whole text, and every write still waiting.
    void write(const QString& field, std::function<void()> write);
    // Handler of refusalDue: one more try; if still refused, the box of this failing state.
    void showRefusal();
    // At close: the last try of what waits; a refusal not yet shown is shown now.
    void flush();

    bool failing() const { return !refusal_.isEmpty(); }
    // A failing state whose box has not come yet.
    bool refusalWaiting() const { return failing() && !shown_; }

signals:
    // Typing has paused while the file refuses writes.
    void refusalDue();

private:
    void tryWaiting();

    struct Waiting {
        QString field;
        std::function<void()> write;
    };
    QList<Waiting> waiting_; // in the order of their first refusal
    QString refusal_;        // the failing state's message; empty while writes go through
    bool shown_ = false;     // this failing state's box has been shown
    QTimer pause_;
};

} // namespace settings
