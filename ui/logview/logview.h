#pragma once
#include "ui/logview/loglines.h"
#include <QAbstractScrollArea>
#include <QBasicTimer>
#include <algorithm>
#include <memory>
#include <vector>

class QAction;
class QTextLayout;

// The log view: a plain multi-line text the user can also type into. Lines are held in a
// compact store and only the rows on screen are laid out, so a log of millions of lines costs
// little more than its text. Lines do not wrap.
class LogView : public QAbstractScrollArea {
    Q_OBJECT
public:
    struct Position {
        qsizetype line = 0;
        qsizetype column = 0; // UTF-16 units into the line
        auto operator<=>(const Position&) const = default;
    };

    explicit LogView(QWidget* parent = nullptr);
    ~LogView() override;

    // Adds a line after the last one (into the first line while the view holds no text at
    // all) and moves the view to it. The user's cursor and selection stay where they were.
    void appendLine(const QString& text);

    // Holds at most `lines` lines and `bytes` in its store: past either the oldest eighth goes
    // at once and the first line becomes `note` (where the older ones can be read). 0: no bound.
    void setLineLimit(qsizetype lines, size_t bytes, const QString& note);
    qsizetype lineLimit() const { return limit_; }
    // Entries the context menu shows after its own.
    void addMenuAction(QAction* action) { menuActions_.push_back(action); }

    qsizetype lineCount() const { return lines_.count(); }
    QString line(qsizetype index) const { return lines_.line(index); }
    QString toPlainText() const { return lines_.toPlainText(); }
    void clear();
    size_t bytesHeld() const { return lines_.bytesHeld(); }

    bool isReadOnly() const { return readOnly_; }
    void setReadOnly(bool readOnly);

    Position cursorPosition() const { return cursor_; }
    void setCursorPosition(Position to, bool keepAnchor = false);
    bool hasSelection() const { return anchor_ != cursor_; }
    Position selectionStart() const { return std::min(anchor_, cursor_); }
    Position selectionEnd() const { return std::max(anchor_, cursor_); }
    QString selectedText() const;
    void selectAll();
    // Puts text in at the cursor, in place of the selection; line breaks of any kind split it.
    void insertText(const QString& text);
    void copy() const;
    void cut();
    void paste();

    // Offsets into the whole text, line breaks counting one each, for assistive technology.
    qint64 characterCount() const { return lines_.characters() + lines_.count() - 1; }
    qint64 offsetOf(Position at) const;
    Position positionAt(qint64 offset) const;
    QString textBetween(Position from, Position to) const;
    QRect characterRect(Position at) const; // in viewport coordinates
    Position positionAtPoint(QPoint viewportPoint) const;
    void ensureVisible(Position at);

protected:
    void paintEvent(QPaintEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;
    void contextMenuEvent(QContextMenuEvent* event) override;
    void inputMethodEvent(QInputMethodEvent* event) override;
    QVariant inputMethodQuery(Qt::InputMethodQuery query) const override;
    void focusInEvent(QFocusEvent* event) override;
    void focusOutEvent(QFocusEvent* event) override;
    void timerEvent(QTimerEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    enum class Move {
        Left,
        Right,
        WordLeft,
        WordRight,
        Up,
        Down,
        PageUp,
        PageDown,
        Home,
        End,
        Start,
        Finish
    };

    std::unique_ptr<QTextLayout> layoutOf(qsizetype line) const;
    qreal xOf(Position at) const; // in content coordinates
    Position moved(Position from, Move how) const;
    void moveCursor(Move how, bool keepAnchor);
    void removeText(Position from, Position to);
    void removeSelection();
    void deleteAround(bool forward, bool word);
    void selectWordAt(Position at);
    bool editable() const;
    void edited();
    void updateScrollBars();
    void updateMetrics();
    void scrollToLastLine();
    void dropOldest();
    void restartBlink();
    void publishSelection() const;
    int visibleRows() const;
    int firstRow() const;

    LogLines lines_;
    qsizetype limit_ = 0;
    size_t byteLimit_ = 0;
    QString note_;
    std::vector<QAction*> menuActions_;
    Position cursor_;
    Position anchor_;
    qreal preferredX_ = -1; // the column up and down keep to, in content coordinates
    bool readOnly_ = false;
    bool selecting_ = false; // a mouse drag is extending the selection
    bool caretOn_ = false;
    QBasicTimer blink_;
    qreal lineHeight_ = 1;
    qreal charWidth_ = 1;
    qreal widest_ = 0; // the widest line painted so far, in pixels
    // Offsets: the line and offset of the last answer, valid until an edit changes lines
    // before the end (appends leave earlier offsets as they are).
    struct OffsetMark {
        quint64 generation = ~quint64(0);
        qsizetype line = 0;
        qint64 start = 0;
    };
    quint64 generation_ = 0;
    mutable OffsetMark offsets_;
};
