#include "ui/logview/logviewaccessible.h"
#include "ui/logview/logview.h"
#include <QAccessibleWidget>
#include <climits>

namespace {

class LogViewAccessible : public QAccessibleWidget,
                          public QAccessibleTextInterface,
                          public QAccessibleEditableTextInterface {
public:
    explicit LogViewAccessible(LogView* view)
        : QAccessibleWidget(view, QAccessible::EditableText) {}

    void* interface_cast(QAccessible::InterfaceType type) override {
        if (type == QAccessible::TextInterface)
            return static_cast<QAccessibleTextInterface*>(this);
        if (type == QAccessible::EditableTextInterface)
            return static_cast<QAccessibleEditableTextInterface*>(this);
        return QAccessibleWidget::interface_cast(type);
    }

    QString text(QAccessible::Text t) const override {
        if (t == QAccessible::Value)
            return view()->toPlainText();
        return QAccessibleWidget::text(t);
    }

    QAccessible::State state() const override {
        QAccessible::State s = QAccessibleWidget::state();
        s.editable = !view()->isReadOnly();
        s.readOnly = view()->isReadOnly();
        s.multiLine = true;
        s.selectableText = true;
        return s;
    }

    // Selection and cursor.
    void selection(int index, int* start, int* end) const override {
        *start = *end = 0;
        if (index != 0 || !view()->hasSelection())
            return;
        *start = clamp(view()->offsetOf(view()->selectionStart()));
        *end = clamp(view()->offsetOf(view()->selectionEnd()));
    }
    int selectionCount() const override { return view()->hasSelection() ? 1 : 0; }
    void addSelection(int start, int end) override { setSelection(0, start, end); }
    void removeSelection(int) override { view()->setCursorPosition(view()->cursorPosition()); }
    void setSelection(int, int start, int end) override {
        view()->setCursorPosition(view()->positionAt(start));
        view()->setCursorPosition(view()->positionAt(end), true);
    }
    int cursorPosition() const override {
        return clamp(view()->offsetOf(view()->cursorPosition()));
    }
    void setCursorPosition(int position) override {
        view()->setCursorPosition(view()->positionAt(position));
    }

    // Text.
    QString text(int start, int end) const override {
        const qint64 count = view()->characterCount();
        if (end < 0 || end > count)
            end = clamp(count);
        if (start <= 0 && end == clamp(count))
            return view()->toPlainText();
        return view()->textBetween(view()->positionAt(start), view()->positionAt(end));
    }
    int characterCount() const override { return clamp(view()->characterCount()); }

    // Geometry.
    QRect characterRect(int offset) const override {
        const QRect r = view()->characterRect(view()->positionAt(offset));
        return QRect(view()->viewport()->mapToGlobal(r.topLeft()), r.size());
    }
    int offsetAtPoint(const QPoint& point) const override {
        const QPoint local = view()->viewport()->mapFromGlobal(point);
        if (!view()->viewport()->rect().contains(local))
            return -1;
        return clamp(view()->offsetOf(view()->positionAtPoint(local)));
    }
    void scrollToSubstring(int start, int end) override {
        view()->ensureVisible(view()->positionAt(end));
        view()->ensureVisible(view()->positionAt(start));
    }
    QString attributes(int, int* start, int* end) const override {
        *start = 0;
        *end = characterCount();
        return QString();
    }

    // Editing.
    void deleteText(int start, int end) override { replaceText(start, end, QString()); }
    void insertText(int offset, const QString& text) override { replaceText(offset, offset, text); }
    void replaceText(int start, int end, const QString& text) override {
        if (view()->isReadOnly())
            return;
        setSelection(0, start, end);
        view()->insertText(text);
    }

private:
    LogView* view() const { return static_cast<LogView*>(widget()); }
    static int clamp(qint64 n) { return static_cast<int>(std::clamp<qint64>(n, 0, INT_MAX)); }
};

QAccessibleInterface* logViewFactory(const QString& className, QObject* object) {
    if (className == QLatin1String("LogView") && object && object->isWidgetType())
        return new LogViewAccessible(static_cast<LogView*>(object));
    return nullptr;
}

} // namespace

void installLogViewAccessibility() {
    static const bool installed = [] {
        QAccessible::installFactory(logViewFactory);
        return true;
    }();
    (void)installed;
}
