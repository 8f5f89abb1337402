#include "ui/logview/logview.h"
#include "ui/logview/logviewaccessible.h"
#include <QAccessible>
#include <QApplication>
#include <QClipboard>
#include <QContextMenuEvent>
#include <QFocusEvent>
#include <QInputMethodEvent>
#include <QKeyEvent>
#include <QMenu>
#include <QMouseEvent>
#include <QPainter>
#include <QScrollBar>
#include <QStyleHints>
#include <QTextLayout>
#include <QTimer>
#include <algorithm>
#include <cmath>

namespace {

constexpr int kMarginX = 3; // between the frame and the text
constexpr int kMarginY = 2;

bool isWordChar(QChar c) {
    return c.isLetterOrNumber() || c == QLatin1Char('_') || c.isMark();
}

QString normalisedBreaks(QString text) {
    text.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    text.replace(QLatin1Char('\r'), QLatin1Char('\n'));
    text.replace(QChar::ParagraphSeparator, QLatin1Char('\n'));
    text.replace(QChar::LineSeparator, QLatin1Char('\n'));
    return text;
}

} // namespace

LogView::LogView(QWidget* parent) : QAbstractScrollArea(parent) {
    installLogViewAccessibility();
    setFocusPolicy(Qt::StrongFocus);
    setAttribute(Qt::WA_InputMethodEnabled);
    viewport()->setCursor(Qt::IBeamCursor);
    viewport()->setBackgroundRole(QPalette::Base);
    viewport()->setAutoFillBackground(true);
    verticalScrollBar()->setSingleStep(1);
    updateMetrics();
}

LogView::~LogView() = default;

void LogView::appendLine(const QString& text) {
    const bool intoFirst = lines_.count() == 1 && lines_.lineLength(0) == 0;
    const qint64 offset = intoFirst ? 0 : characterCount();
    if (intoFirst)
        lines_.replace(0, text);
    else
        lines_.append(text);
    if (QAccessible::isActive()) {
        QAccessibleTextInsertEvent event(this, static_cast<int>(offset),
                                         intoFirst ? text : QLatin1Char('\n') + text);
        QAccessible::updateAccessibility(&event);
    }
    if (limit_ > 0 && (lines_.count() > limit_ || lines_.bytesHeld() > byteLimit_))
        dropOldest();
    updateScrollBars();
    scrollToLastLine();
    viewport()->update();
}

void LogView::setLineLimit(qsizetype lines, size_t bytes, const QString& note) {
    limit_ = lines > 1 ? lines : 0;
    byteLimit_ = bytes ? bytes : SIZE_MAX;
    note_ = note;
}

// In batches, so a line costs the same at any uptime: each drop moves every handle once.
void LogView::dropOldest() {
    const qsizetype count = std::min(lines_.count(), limit_);
    const qsizetype kept = std::max<qsizetype>(1, count - count / 8 - 1);
    const qsizetype dropped = lines_.count() - kept; // the old note, if any, among them
    if (QAccessible::isActive()) {
        QAccessibleTextRemoveEvent removal(this, 0, textBetween({0, 0}, {dropped, 0}));
        QAccessible::updateAccessibility(&removal);
    }
    lines_.remove(0, dropped);
    lines_.insert(0, {note_});
    const auto shifted = [dropped](Position at) {
        return at.line < dropped ? Position{} : Position{at.line - dropped + 1, at.column};
    };
    cursor_ = shifted(cursor_);
    anchor_ = shifted(anchor_);
    ++generation_;
    if (QAccessible::isActive()) {
        QAccessibleTextInsertEvent insertion(this, 0, note_ + QLatin1Char('\n'));
        QAccessible::updateAccessibility(&insertion);
    }
}

void LogView::clear() {
    lines_.clear();
    cursor_ = anchor_ = {};
    preferredX_ = -1;
    widest_ = 0;
    ++generation_;
    updateScrollBars();
    viewport()->update();
}

void LogView::setReadOnly(bool readOnly) {
    readOnly_ = readOnly;
    setAttribute(Qt::WA_InputMethodEnabled, !readOnly);
}

bool LogView::editable() const {
    return !readOnly_;
}

// --- positions and text ---------------------------------------------------------------------

std::unique_ptr<QTextLayout> LogView::layoutOf(qsizetype line) const {
    auto layout = std::make_unique<QTextLayout>(lines_.line(line), font());
    QTextOption option;
    option.setWrapMode(QTextOption::NoWrap);
    layout->setTextOption(option);
    layout->setCacheEnabled(true);
    layout->beginLayout();
    layout->createLine();
    layout->endLayout();
    return layout;
}

qreal LogView::xOf(Position at) const {
    const auto layout = layoutOf(at.line);
    return kMarginX + layout->lineAt(0).cursorToX(static_cast<int>(at.column));
}

LogView::Position LogView::positionAtPoint(QPoint point) const {
    const qreal row = std::floor((point.y() - kMarginY) / lineHeight_);
    Position at;
    at.line = std::clamp<qsizetype>(firstRow() + static_cast<qsizetype>(row), 0, lineCount() - 1);
    const auto layout = layoutOf(at.line);
    const qreal x = point.x() + horizontalScrollBar()->value() - kMarginX;
    at.column = layout->lineAt(0).xToCursor(x, QTextLine::CursorBetweenCharacters);
    return at;
}

QRect LogView::characterRect(Position at) const {
    const auto layout = layoutOf(at.line);
    const QTextLine line = layout->lineAt(0);
    const int column = static_cast<int>(at.column);
    const qreal x = line.cursorToX(column);
    const qreal next = column < layout->text().size() ? line.cursorToX(column + 1) : x + charWidth_;
    const qreal left = kMarginX + x - horizontalScrollBar()->value();
    const qreal top = kMarginY + (at.line - firstRow()) * lineHeight_;
    return QRectF(left, top, std::max<qreal>(1, next - x), lineHeight_).toAlignedRect();
}

qint64 LogView::offsetOf(Position at) const {
    // Offsets are asked for in runs near each other, so the scan starts from the last answer.
    qsizetype line = 0;
    qint64 start = 0;
    if (offsets_.generation == generation_ && offsets_.line <= at.line) {
        line = offsets_.line;
        start = offsets_.start;
    }
    for (; line < at.line; ++line)
        start += lines_.lineLength(line) + 1;
    offsets_ = {generation_, line, start};
    return start + at.column;
}

LogView::Position LogView::positionAt(qint64 offset) const {
    offset = std::clamp<qint64>(offset, 0, characterCount());
    qsizetype line = 0;
    qint64 start = 0;
    if (offsets_.generation == generation_ && offsets_.start <= offset) {
        line = offsets_.line;
        start = offsets_.start;
    }
    for (;;) {
        const qsizetype length = lines_.lineLength(line);
        if (offset <= start + length || line == lineCount() - 1)
            break;
        start += length + 1;
        ++line;
    }
    offsets_ = {generation_, line, start};
    return {line, std::min<qsizetype>(offset - start, lines_.lineLength(line))};
}

QString LogView::textBetween(Position from, Position to) const {
    if (to < from)
        std::swap(from, to);
    if (from.line == to.line)
        return lines_.line(from.line).mid(from.column, to.column - from.column);
    QString text = lines_.line(from.line).mid(from.column);
    for (qsizetype i = from.line + 1; i < to.line; ++i)
        text += QLatin1Char('\n') + lines_.line(i);
    text += QLatin1Char('\n') + lines_.line(to.line).left(to.column);
    return text;
}

QString LogView::selectedText() const {
    return textBetween(anchor_, cursor_);
}

// --- editing --------------------------------------------------------------------------------

void LogView::removeText(Position from, Position to) {
    if (to < from)
        std::swap(from, to);
    if (from == to)
        return;
    if (QAccessible::isActive()) {
        QAccessibleTextRemoveEvent event(this, static_cast<int>(offsetOf(from)),
                                         textBetween(from, to));
        QAccessible::updateAccessibility(&event);
    }
    const QString joined =
        lines_.line(from.line).left(from.column) + lines_.line(to.line).mid(to.column);
    lines_.replace(from.line, joined);
    lines_.remove(from.line + 1, to.line - from.line);
    ++generation_;
    cursor_ = anchor_ = from;
}

void LogView::removeSelection() {
    removeText(anchor_, cursor_);
}

void LogView::insertText(const QString& text) {
    if (!editable())
        return;
    removeSelection();
    const QStringList parts = normalisedBreaks(text).split(QLatin1Char('\n'));
    const QString current = lines_.line(cursor_.line);
    const QString before = current.left(cursor_.column);
    const QString after = current.mid(cursor_.column);
    const qint64 offset = QAccessible::isActive() ? offsetOf(cursor_) : 0;
    if (parts.size() == 1) {
        lines_.replace(cursor_.line, before + parts.front() + after);
        cursor_.column += parts.front().size();
    } else {
        lines_.replace(cursor_.line, before + parts.front());
        std::vector<QString> added(parts.begin() + 1, parts.end());
        added.back() += after;
        lines_.insert(cursor_.line + 1, added);
        cursor_ = {cursor_.line + parts.size() - 1, parts.back().size()};
    }
    anchor_ = cursor_;
    ++generation_;
    if (QAccessible::isActive()) {
        QAccessibleTextInsertEvent event(this, static_cast<int>(offset), parts.join('\n'));
        QAccessible::updateAccessibility(&event);
    }
    edited();
}

void LogView::deleteAround(bool forward, bool word) {
    if (!editable())
        return;
    if (!hasSelection()) {
        Position to = moved(cursor_, forward ? (word ? Move::WordRight : Move::Right)
                                             : (word ? Move::WordLeft : Move::Left));
        if (!forward && !word && cursor_.column > 0) {
            // Backspace takes one character back, not a whole cluster.
            const QString text = lines_.line(cursor_.line);
            qsizetype back = 1;
            if (cursor_.column >= 2 && text.at(cursor_.column - 1).isLowSurrogate() &&
                text.at(cursor_.column - 2).isHighSurrogate())
                back = 2;
            to = {cursor_.line, cursor_.column - back};
        }
        anchor_ = to;
    }
    removeSelection();
    edited();
}

void LogView::edited() {
    preferredX_ = -1;
    updateScrollBars();
    ensureVisible(cursor_);
    restartBlink();
    viewport()->update();
}

void LogView::selectAll() {
    anchor_ = {};
    cursor_ = {lineCount() - 1, lines_.lineLength(lineCount() - 1)};
    viewport()->update();
    publishSelection();
}

void LogView::copy() const {
    if (hasSelection())
        QGuiApplication::clipboard()->setText(selectedText());
}

void LogView::cut() {
    if (!editable() || !hasSelection())
        return;
    copy();
    removeSelection();
    edited();
}

void LogView::paste() {
    const QString text = QGuiApplication::clipboard()->text();
    if (!text.isEmpty())
        insertText(text);
}

void LogView::selectWordAt(Position at) {
    const QString text = lines_.line(at.line);
    qsizetype from = at.column, to = at.column;
    if (from == text.size() && from > 0)
        --from; // a click after the end takes the last run
    if (from < text.size()) {
        const bool word = isWordChar(text.at(from));
        while (from > 0 && isWordChar(text.at(from - 1)) == word)
            --from;
        to = std::max(to, from);
        while (to < text.size() && isWordChar(text.at(to)) == word)
            ++to;
    }
    anchor_ = {at.line, from};
    cursor_ = {at.line, to};
    viewport()->update();
    publishSelection();
}

// --- cursor movement ------------------------------------------------------------------------

LogView::Position LogView::moved(Position from, Move how) const {
    const qsizetype last = lineCount() - 1;
    const auto lengthOf = [this](qsizetype line) { return lines_.lineLength(line); };
    switch (how) {
    case Move::Left:
    case Move::WordLeft:
        if (from.column > 0) {
            const auto layout = layoutOf(from.line);
            return {from.line,
                    layout->previousCursorPosition(static_cast<int>(from.column),
                                                   how == Move::Left ? QTextLayout::SkipCharacters
                                                                     : QTextLayout::SkipWords)};
        }
        return from.line > 0 ? Position{from.line - 1, lengthOf(from.line - 1)} : from;
    case Move::Right:
    case Move::WordRight:
        if (from.column < lengthOf(from.line)) {
            const auto layout = layoutOf(from.line);
            return {from.line,
                    layout->nextCursorPosition(static_cast<int>(from.column),
                                               how == Move::Right ? QTextLayout::SkipCharacters
                                                                  : QTextLayout::SkipWords)};
        }
        return from.line < last ? Position{from.line + 1, 0} : from;
    case Move::Up:
    case Move::Down:
    case Move::PageUp:
    case Move::PageDown: {
        const qsizetype rows = (how == Move::Up || how == Move::Down) ? 1 : visibleRows();
        const bool up = how == Move::Up || how == Move::PageUp;
        if (up && from.line == 0)
            return {0, 0};
        if (!up && from.line == last)
            return {last, lengthOf(last)};
        const qsizetype line = std::clamp<qsizetype>(from.line + (up ? -rows : rows), 0, last);
        const qreal x = preferredX_ >= 0 ? preferredX_ : xOf(from);
        const auto layout = layoutOf(line);
        return {line,
                layout->lineAt(0).xToCursor(x - kMarginX, QTextLine::CursorBetweenCharacters)};
    }
    case Move::Home:
        return {from.line, 0};
    case Move::End:
        return {from.line, lengthOf(from.line)};
    case Move::Start:
        return {0, 0};
    case Move::Finish:
        return {last, lengthOf(last)};
    }
    return from;
}

void LogView::moveCursor(Move how, bool keepAnchor) {
    const bool vertical =
        how == Move::Up || how == Move::Down || how == Move::PageUp || how == Move::PageDown;
    if (vertical && preferredX_ < 0)
        preferredX_ = xOf(cursor_);
    const qreal keptX = preferredX_;
    if (!keepAnchor && hasSelection() && (how == Move::Left || how == Move::Right)) {
        // An arrow first collapses the selection to the side it points at.
        setCursorPosition(how == Move::Left ? std::min(anchor_, cursor_)
                                            : std::max(anchor_, cursor_));
        preferredX_ = -1;
        return;
    }
    const Position to = moved(cursor_, how);
    if (how == Move::PageUp || how == Move::PageDown) {
        QScrollBar* bar = verticalScrollBar();
        bar->setValue(bar->value() + static_cast<int>(to.line - cursor_.line));
    }
    setCursorPosition(to, keepAnchor);
    preferredX_ = vertical ? keptX : -1;
}

void LogView::setCursorPosition(Position to, bool keepAnchor) {
    to.line = std::clamp<qsizetype>(to.line, 0, lineCount() - 1);
    to.column = std::clamp<qsizetype>(to.column, 0, lines_.lineLength(to.line));
    cursor_ = to;
    if (!keepAnchor)
        anchor_ = to;
    preferredX_ = -1;
    ensureVisible(to);
    restartBlink();
    viewport()->update();
    if (QAccessible::isActive()) {
        QAccessibleTextCursorEvent event(this, static_cast<int>(offsetOf(to)));
        QAccessible::updateAccessibility(&event);
    }
}

void LogView::ensureVisible(Position at) {
    QScrollBar* vertical = verticalScrollBar();
    const int rows = visibleRows();
    if (at.line < vertical->value())
        vertical->setValue(static_cast<int>(at.line));
    else if (at.line >= vertical->value() + rows)
        vertical->setValue(static_cast<int>(at.line) - rows + 1);
    QScrollBar* horizontal = horizontalScrollBar();
    const int x = static_cast<int>(xOf(at));
    const int width = viewport()->width();
    if (x - kMarginX < horizontal->value())
        horizontal->setValue(std::max(0, x - width / 3));
    else if (x + kMarginX > horizontal->value() + width)
        horizontal->setValue(x - width + width / 3);
}

// --- geometry and painting ------------------------------------------------------------------

int LogView::visibleRows() const {
    const qreal rows = (viewport()->height() - kMarginY) / lineHeight_;
    return std::max(1, static_cast<int>(rows));
}

int LogView::firstRow() const {
    return verticalScrollBar()->value();
}

void LogView::updateMetrics() {
    const QFontMetricsF metrics(font());
    lineHeight_ = std::max<qreal>(1, std::ceil(metrics.height()));
    charWidth_ = std::max<qreal>(1, metrics.horizontalAdvance(QLatin1Char('M')));
    widest_ = 0;
    updateScrollBars();
}

void LogView::updateScrollBars() {
    const int rows = visibleRows();
    QScrollBar* vertical = verticalScrollBar();
    vertical->setRange(0, static_cast<int>(std::max<qsizetype>(0, lineCount() - rows)));
    vertical->setPageStep(rows);
    // A monospaced face makes the longest line's width its length times one character; what
    // painting measured covers the faces that are not.
    const qreal content = std::max(widest_, lines_.longest() * charWidth_) + 2 * kMarginX + 1;
    QScrollBar* horizontal = horizontalScrollBar();
    const int width = viewport()->width();
    horizontal->setRange(0, std::max(0, static_cast<int>(std::ceil(content)) - width));
    horizontal->setPageStep(width);
    horizontal->setSingleStep(static_cast<int>(std::ceil(charWidth_ * 2)));
}

void LogView::scrollToLastLine() {
    verticalScrollBar()->setValue(verticalScrollBar()->maximum());
    horizontalScrollBar()->setValue(0);
}

void LogView::paintEvent(QPaintEvent*) {
    QPainter painter(viewport());
    const QPalette& pal = palette();
    painter.fillRect(viewport()->rect(), pal.brush(QPalette::Base));
    painter.setPen(pal.color(QPalette::Text));
    const Position selFrom = std::min(anchor_, cursor_), selTo = std::max(anchor_, cursor_);
    const qreal left = kMarginX - horizontalScrollBar()->value();
    const qsizetype first = firstRow();
    const qsizetype last = std::min<qsizetype>(lineCount() - 1, first + visibleRows());
    const bool showCaret = hasFocus() && caretOn_;
    bool grew = false;
    for (qsizetype i = first; i <= last; ++i) {
        const auto layout = layoutOf(i);
        const QPointF at(left, kMarginY + (i - first) * lineHeight_);
        QList<QTextLayout::FormatRange> selection;
        if (hasSelection() && i >= selFrom.line && i <= selTo.line) {
            QTextLayout::FormatRange range;
            range.start = i == selFrom.line ? static_cast<int>(selFrom.column) : 0;
            const int end = i == selTo.line ? static_cast<int>(selTo.column)
                                            : static_cast<int>(layout->text().size());
            range.length = end - range.start;
            range.format.setBackground(pal.brush(QPalette::Highlight));
            range.format.setForeground(pal.brush(QPalette::HighlightedText));
            selection.append(range);
            if (i < selTo.line) {
                // The line break is part of the selection: show it as one character's width.
                const qreal end = layout->lineAt(0).cursorToX(layout->text().size());
                painter.fillRect(QRectF(at.x() + end, at.y(), charWidth_, lineHeight_),
                                 pal.brush(QPalette::Highlight));
            }
        }
        layout->draw(&painter, at, selection);
        if (showCaret && i == cursor_.line)
            layout->drawCursor(&painter, at, static_cast<int>(cursor_.column), 1);
        const qreal width = layout->lineAt(0).naturalTextWidth();
        if (width > widest_) {
            widest_ = width;
            grew = true;
        }
    }
    if (grew)
        QTimer::singleShot(0, this, [this] { updateScrollBars(); });
}

// --- events ---------------------------------------------------------------------------------

void LogView::keyPressEvent(QKeyEvent* event) {
    struct Binding {
        QKeySequence::StandardKey key;
        Move how;
        bool select;
    };
    static const Binding bindings[] = {
        {QKeySequence::MoveToNextChar, Move::Right, false},
        {QKeySequence::MoveToPreviousChar, Move::Left, false},
        {QKeySequence::MoveToNextWord, Move::WordRight, false},
        {QKeySequence::MoveToPreviousWord, Move::WordLeft, false},
        {QKeySequence::MoveToNextLine, Move::Down, false},
        {QKeySequence::MoveToPreviousLine, Move::Up, false},
        {QKeySequence::MoveToNextPage, Move::PageDown, false},
        {QKeySequence::MoveToPreviousPage, Move::PageUp, false},
        {QKeySequence::MoveToStartOfLine, Move::Home, false},
        {QKeySequence::MoveToStartOfBlock, Move::Home, false},
        {QKeySequence::MoveToEndOfLine, Move::End, false},
        {QKeySequence::MoveToEndOfBlock, Move::End, false},
        {QKeySequence::MoveToStartOfDocument, Move::Start, false},
        {QKeySequence::MoveToEndOfDocument, Move::Finish, false},
        {QKeySequence::SelectNextChar, Move::Right, true},
        {QKeySequence::SelectPreviousChar, Move::Left, true},
        {QKeySequence::SelectNextWord, Move::WordRight, true},
        {QKeySequence::SelectPreviousWord, Move::WordLeft, true},
        {QKeySequence::SelectNextLine, Move::Down, true},
        {QKeySequence::SelectPreviousLine, Move::Up, true},
        {QKeySequence::SelectNextPage, Move::PageDown, true},
        {QKeySequence::SelectPreviousPage, Move::PageUp, true},
        {QKeySequence::SelectStartOfLine, Move::Home, true},
        {QKeySequence::SelectStartOfBlock, Move::Home, true},
        {QKeySequence::SelectEndOfLine, Move::End, true},
        {QKeySequence::SelectEndOfBlock, Move::End, true},
        {QKeySequence::SelectStartOfDocument, Move::Start, true},
        {QKeySequence::SelectEndOfDocument, Move::Finish, true},
    };
    for (const Binding& b : bindings) {
        if (event->matches(b.key)) {
            moveCursor(b.how, b.select);
            if (b.select)
                publishSelection();
            return;
        }
    }
    if (event->matches(QKeySequence::SelectAll)) {
        selectAll();
    } else if (event->matches(QKeySequence::Copy)) {
        copy();
    } else if (event->matches(QKeySequence::Cut)) {
        cut();
    } else if (event->matches(QKeySequence::Paste)) {
        paste();
    } else if (event->matches(QKeySequence::Delete)) {
        deleteAround(true, false);
    } else if (event->matches(QKeySequence::DeleteEndOfWord)) {
        deleteAround(true, true);
    } else if (event->matches(QKeySequence::DeleteStartOfWord)) {
        deleteAround(false, true);
    } else if (event->key() == Qt::Key_Backspace &&
               !(event->modifiers() & ~(Qt::ShiftModifier | Qt::KeypadModifier))) {
        deleteAround(false, false);
    } else if (event->matches(QKeySequence::InsertParagraphSeparator) ||
               event->matches(QKeySequence::InsertLineSeparator)) {
        insertText(QStringLiteral("\n"));
    } else {
        const QString text = event->text();
        // Tab moves the focus and Enter was handled above; other control characters are no text.
        const bool printable =
            !text.isEmpty() && std::none_of(text.begin(), text.end(), [](QChar c) {
                return c.category() == QChar::Other_Control;
            });
        if (printable && editable()) {
            insertText(text);
        } else {
            event->ignore();
            return;
        }
    }
    event->accept();
}

void LogView::mousePressEvent(QMouseEvent* event) {
    const Position at = positionAtPoint(event->position().toPoint());
    if (event->button() == Qt::LeftButton) {
        setCursorPosition(at, event->modifiers() & Qt::ShiftModifier);
        selecting_ = true;
    } else if (event->button() == Qt::MiddleButton) {
        QClipboard* clipboard = QGuiApplication::clipboard();
        if (clipboard->supportsSelection() && editable()) {
            setCursorPosition(at);
            insertText(clipboard->text(QClipboard::Selection));
        }
    }
}

void LogView::mouseMoveEvent(QMouseEvent* event) {
    if (selecting_ && (event->buttons() & Qt::LeftButton))
        setCursorPosition(positionAtPoint(event->position().toPoint()), true);
}

void LogView::mouseReleaseEvent(QMouseEvent* event) {
    if (event->button() == Qt::LeftButton && selecting_) {
        selecting_ = false;
        publishSelection();
    }
}

void LogView::mouseDoubleClickEvent(QMouseEvent* event) {
    if (event->button() == Qt::LeftButton)
        selectWordAt(positionAtPoint(event->position().toPoint()));
}

void LogView::contextMenuEvent(QContextMenuEvent* event) {
    QMenu menu(this);
    const bool selected = hasSelection();
    const bool canPaste = editable() && !QGuiApplication::clipboard()->text().isEmpty();
    menu.addAction(tr("Cu&t"), QKeySequence::Cut, this, &LogView::cut)
        ->setEnabled(editable() && selected);
    menu.addAction(tr("&Copy"), QKeySequence::Copy, this, &LogView::copy)->setEnabled(selected);
    menu.addAction(tr("&Paste"), QKeySequence::Paste, this, &LogView::paste)->setEnabled(canPaste);
    menu.addAction(tr("Delete"), QKeySequence::Delete, this, [this] { deleteAround(true, false); })
        ->setEnabled(editable() && selected);
    menu.addSeparator();
    menu.addAction(tr("Select All"), QKeySequence::SelectAll, this, &LogView::selectAll)
        ->setEnabled(characterCount() > 0);
    if (!menuActions_.empty())
        menu.addSeparator();
    for (QAction* action : menuActions_)
        menu.addAction(action);
    menu.exec(event->globalPos());
}

void LogView::inputMethodEvent(QInputMethodEvent* event) {
    if (!event->commitString().isEmpty())
        insertText(event->commitString());
    event->accept();
}

QVariant LogView::inputMethodQuery(Qt::InputMethodQuery query) const {
    switch (query) {
    case Qt::ImEnabled:
        return editable();
    case Qt::ImCursorRectangle:
        return characterRect(cursor_).translated(viewport()->pos());
    case Qt::ImFont:
        return font();
    case Qt::ImCursorPosition:
        return static_cast<int>(cursor_.column);
    case Qt::ImAnchorPosition:
        return static_cast<int>(anchor_.line == cursor_.line ? anchor_.column : cursor_.column);
    case Qt::ImSurroundingText:
        return lines_.line(cursor_.line);
    case Qt::ImCurrentSelection:
        return selectedText();
    default:
        return QAbstractScrollArea::inputMethodQuery(query);
    }
}

void LogView::focusInEvent(QFocusEvent* event) {
    QAbstractScrollArea::focusInEvent(event);
    restartBlink();
}

void LogView::focusOutEvent(QFocusEvent* event) {
    QAbstractScrollArea::focusOutEvent(event);
    blink_.stop();
    caretOn_ = false;
    viewport()->update();
}

void LogView::restartBlink() {
    if (!hasFocus())
        return;
    caretOn_ = true;
    const int flash = QGuiApplication::styleHints()->cursorFlashTime();
    if (flash > 0)
        blink_.start(flash / 2, this);
    else
        blink_.stop();
    viewport()->update();
}

void LogView::timerEvent(QTimerEvent* event) {
    if (event->timerId() != blink_.timerId()) {
        QAbstractScrollArea::timerEvent(event);
        return;
    }
    caretOn_ = !caretOn_;
    viewport()->update(characterRect(cursor_).adjusted(-2, 0, 2, 0));
}

void LogView::publishSelection() const {
    QClipboard* clipboard = QGuiApplication::clipboard();
    if (hasSelection() && clipboard->supportsSelection())
        clipboard->setText(selectedText(), QClipboard::Selection);
}

void LogView::resizeEvent(QResizeEvent* event) {
    QAbstractScrollArea::resizeEvent(event);
    updateScrollBars();
}

// The view shows the newest line also when lines arrived while it was hidden.
void LogView::showEvent(QShowEvent* event) {
    QAbstractScrollArea::showEvent(event);
    updateScrollBars();
    scrollToLastLine();
}

void LogView::changeEvent(QEvent* event) {
    QAbstractScrollArea::changeEvent(event);
    if (event->type() == QEvent::FontChange)
        updateMetrics();
}
