// The log view's own text store and editing: what the user types stays where they put it,
// lines the program adds go to the end, and the text survives every kind of edit.
#include "ui/logview/loglines.h"
#include "ui/logview/logview.h"
#include <QAccessible>
#include <QClipboard>
#include <QGuiApplication>
#include <QScrollBar>
#include <QTest>
#include <QTestEventList>
#include <random>

using Position = LogView::Position;
Q_DECLARE_METATYPE(Position)

namespace {

QString longLine(int n) {
    QString s;
    s.reserve(n);
    for (int i = 0; i < n; ++i)
        s += QChar(u'a' + i % 26);
    return s;
}

// Every line, its length and the store's totals against a plain list of the same lines.
void compareStore(const LogLines& store, const std::vector<QString>& model) {
    QCOMPARE(store.count(), qsizetype(model.size()));
    qint64 characters = 0;
    for (size_t i = 0; i < model.size(); ++i) {
        QCOMPARE(store.line(qsizetype(i)), model[i]);
        QCOMPARE(store.lineLength(qsizetype(i)), model[i].size());
        characters += model[i].size();
    }
    QCOMPARE(store.characters(), characters);
}

struct View {
    View() {
        QFont font(QStringLiteral("DejaVu Sans Mono"));
        font.setPixelSize(9);
        view.setFont(font);
        view.resize(286, 112);
        view.show();
        view.setFocus();
    }
    void setText(const QString& text) {
        view.clear();
        view.insertText(text);
    }
    LogView view;
};

} // namespace

class TestLogView : public QObject {
    Q_OBJECT
private slots:
    void storeKeepsEveryLine_data();
    void storeKeepsEveryLine();
    void storeFollowsEditsLikeAList();
    void storeLetsGoOfReplacedBytes();
    void editingKeys_data();
    void editingKeys();
    void appendsLeaveTheUserAlone();
    void clipboard();
    void mouse();
    void scrolling();
    void accessibility();
};

void TestLogView::storeKeepsEveryLine_data() {
    QTest::addColumn<QString>("text");
    QTest::newRow("empty") << QString();
    QTest::newRow("log line") << QStringLiteral(
        "20.12.2026 03:47:29 | [INFO] Info collected. CPM:25");
    QTest::newRow("two-byte characters") << QStringLiteral("Grüße, Ärger, Öl");
    QTest::newRow("three-byte characters") << QStringLiteral("Ошибка – 放射線 €");
    QTest::newRow("surrogate pairs") << QStringLiteral("a😀b𝄞c");
    // Length prefixes change size at 128 and 16384 bytes; a quarter chunk gets its own chunk.
    QTest::newRow("127 bytes") << longLine(127);
    QTest::newRow("128 bytes") << longLine(128);
    QTest::newRow("16383 bytes") << longLine(16383);
    QTest::newRow("16384 bytes") << longLine(16384);
    QTest::newRow("longer than a chunk") << longLine(100000);
}

void TestLogView::storeKeepsEveryLine() {
    QFETCH(QString, text);
    LogLines store;
    std::vector<QString> model{QString()};
    // Interleaved with short lines, so chunks fill up and new ones start around the long ones.
    for (int i = 0; i < 3000; ++i) {
        const QString line = i % 3 ? text : QStringLiteral("line %1").arg(i);
        store.append(line);
        model.push_back(line);
    }
    compareStore(store, model);
    QCOMPARE(store.longest(), std::max<qsizetype>(text.size(), 9));
    QStringList joined(model.begin(), model.end());
    QCOMPARE(store.toPlainText(), joined.join('\n'));
    store.clear();
    compareStore(store, {QString()});
}

// Random appends, replacements, insertions and removals, checked against a list after each
// step; enough of them that old bytes are reclaimed many times over.
void TestLogView::storeFollowsEditsLikeAList() {
    std::mt19937 random(20261220);
    const auto pick = [&](int n) { return int(random() % unsigned(n)); };
    const auto someLine = [&] {
        switch (pick(6)) {
        case 0:
            return QString();
        case 1:
            return longLine(20000 + pick(5000)); // a chunk of its own
        case 2:
            return QStringLiteral("Ünïcødé 😀 %1").arg(pick(1000));
        default:
            return QStringLiteral("20.12.2026 03:47:%1 | [INFO] line").arg(pick(60));
        }
    };
    LogLines store;
    std::vector<QString> model{QString()};
    for (int step = 0; step < 6000; ++step) {
        const int size = int(model.size());
        switch (pick(4)) {
        case 0: {
            const QString line = someLine();
            store.append(line);
            model.push_back(line);
            break;
        }
        case 1: {
            const int at = pick(size);
            const QString line = someLine();
            store.replace(at, line);
            model[size_t(at)] = line;
            break;
        }
        case 2: {
            const int at = pick(size + 1);
            std::vector<QString> lines(size_t(1 + pick(3)));
            for (QString& line : lines)
                line = someLine();
            store.insert(at, lines);
            model.insert(model.begin() + at, lines.begin(), lines.end());
            break;
        }
        default: {
            const int at = pick(size);
            const int n = 1 + pick(std::min(3, size - at));
            store.remove(at, n);
            if (n == size)
                model = {QString()};
            else
                model.erase(model.begin() + at, model.begin() + at + n);
            break;
        }
        }
        if (step % 500 == 0 || step == 5999)
            compareStore(store, model);
    }
}

// The user edits a line over and over: the store must not keep every old copy.
void TestLogView::storeLetsGoOfReplacedBytes() {
    LogLines store;
    for (int i = 0; i < 1000; ++i)
        store.append(QStringLiteral("20.12.2026 03:47:29 | [INFO] Info collected. CPM:%1").arg(i));
    const size_t before = store.bytesHeld();
    QString edited = store.line(500);
    for (int i = 0; i < 100000; ++i) {
        edited[30] = QChar(u'a' + i % 26);
        store.replace(500, edited);
    }
    QCOMPARE(store.line(500), edited);
    QCOMPARE(store.line(1000),
             QStringLiteral("20.12.2026 03:47:29 | [INFO] Info collected. CPM:999"));
    // 100,000 copies would be more than 5 MB; what is kept stays within a few chunks.
    QVERIFY2(store.bytesHeld() < before + 1024 * 1024,
             qPrintable(QString::number(store.bytesHeld())));
}

void TestLogView::editingKeys_data() {
    QTest::addColumn<QString>("text");
    QTest::addColumn<Position>("start");
    QTest::addColumn<QTestEventList>("keys");
    QTest::addColumn<QString>("expected");
    QTest::addColumn<Position>("cursor");

    const auto keys = [](std::initializer_list<std::pair<Qt::Key, Qt::KeyboardModifiers>> list,
                         const QString& typed = QString()) {
        QTestEventList events;
        for (const auto& [key, modifiers] : list)
            events.addKeyClick(key, modifiers);
        if (!typed.isEmpty())
            events.addKeyClicks(typed);
        return events;
    };
    const Qt::KeyboardModifiers none = Qt::NoModifier;
    const Qt::KeyboardModifiers shift = Qt::ShiftModifier;
    const Qt::KeyboardModifiers ctrl = Qt::ControlModifier;

    QTest::newRow("typing in the middle")
        << "abcdef" << Position{0, 3} << keys({}, "XY") << "abcXYdef" << Position{0, 5};
    QTest::newRow("enter splits the line")
        << "abcdef" << Position{0, 3} << keys({{Qt::Key_Return, none}}) << "abc\ndef"
        << Position{1, 0};
    QTest::newRow("backspace at a line start joins")
        << "abc\ndef" << Position{1, 0} << keys({{Qt::Key_Backspace, none}}) << "abcdef"
        << Position{0, 3};
    QTest::newRow("delete at a line end joins")
        << "abc\ndef" << Position{0, 3} << keys({{Qt::Key_Delete, none}}) << "abcdef"
        << Position{0, 3};
    QTest::newRow("typing replaces the selection")
        << "abcdef" << Position{0, 1} << keys({{Qt::Key_Right, shift}, {Qt::Key_Right, shift}}, "Z")
        << "aZdef" << Position{0, 2};
    QTest::newRow("selection over lines taken by backspace")
        << "abc\ndef\nghi" << Position{0, 1}
        << keys({{Qt::Key_Down, shift}, {Qt::Key_Down, shift}, {Qt::Key_Backspace, none}}) << "ahi"
        << Position{0, 1};
    QTest::newRow("select all and delete")
        << "abc\ndef" << Position{1, 1} << keys({{Qt::Key_A, ctrl}, {Qt::Key_Delete, none}}) << ""
        << Position{0, 0};
    QTest::newRow("backspace takes a whole surrogate pair")
        << "a😀b" << Position{0, 3} << keys({{Qt::Key_Backspace, none}}) << "ab" << Position{0, 1};
    QTest::newRow("left steps over a surrogate pair")
        << "a😀b" << Position{0, 3} << keys({{Qt::Key_Left, none}}, "x") << "ax😀b" << Position{0, 2};
    QTest::newRow("down keeps the column over a short line")
        << "abcdef\nab\nabcdef" << Position{0, 5}
        << keys({{Qt::Key_Down, none}, {Qt::Key_Down, none}}, "x") << "abcdef\nab\nabcdexf"
        << Position{2, 6};
    QTest::newRow("up from the first line goes to its start")
        << "abc\ndef" << Position{0, 2} << keys({{Qt::Key_Up, none}}, "x") << "xabc\ndef"
        << Position{0, 1};
    QTest::newRow("home and end")
        << "abc def" << Position{0, 3}
        << keys({{Qt::Key_End, none}, {Qt::Key_Exclam, shift}, {Qt::Key_Home, none}}, "^")
        << "^abc def!" << Position{0, 1};
    QTest::newRow("ctrl+end and ctrl+home")
        << "abc\ndef" << Position{0, 1} << keys({{Qt::Key_End, ctrl}}, "1") << "abc\ndef1"
        << Position{1, 4};
    QTest::newRow("ctrl+backspace takes the word before")
        << "log line here" << Position{0, 9} << keys({{Qt::Key_Backspace, ctrl}}) << "log here"
        << Position{0, 4};
    QTest::newRow("left collapses a selection to its start")
        << "abcdef" << Position{0, 4}
        << keys({{Qt::Key_Left, shift}, {Qt::Key_Left, shift}, {Qt::Key_Left, none}}, "x")
        << "abxcdef" << Position{0, 3};
    QTest::newRow("tab is not typed")
        << "abc" << Position{0, 1} << keys({{Qt::Key_Tab, none}}) << "abc" << Position{0, 1};
}

void TestLogView::editingKeys() {
    QFETCH(QString, text);
    QFETCH(Position, start);
    QFETCH(QTestEventList, keys);
    QFETCH(QString, expected);
    QFETCH(Position, cursor);
    View v;
    v.setText(text);
    QCOMPARE(v.view.toPlainText(), text);
    v.view.setCursorPosition(start);
    keys.simulate(&v.view);
    QCOMPARE(v.view.toPlainText(), expected);
    QCOMPARE(v.view.cursorPosition().line, cursor.line);
    QCOMPARE(v.view.cursorPosition().column, cursor.column);
}

void TestLogView::appendsLeaveTheUserAlone() {
    View v;
    // The first line goes into the empty view; after the user's text it starts a line.
    v.view.appendLine(QStringLiteral("one"));
    QCOMPARE(v.view.toPlainText(), QStringLiteral("one"));
    v.view.clear();
    QTest::keyClicks(&v.view, QStringLiteral("my note"));
    v.view.appendLine(QStringLiteral("one"));
    v.view.appendLine(QStringLiteral("two"));
    QCOMPARE(v.view.toPlainText(), QStringLiteral("my note\none\ntwo"));

    // A selection made on the second line stays through 200 appends; typing then replaces it.
    v.view.setCursorPosition({1, 0});
    QTest::keyClick(&v.view, Qt::Key_End, Qt::ShiftModifier);
    for (int i = 0; i < 200; ++i)
        v.view.appendLine(QStringLiteral("line %1").arg(i));
    QCOMPARE(v.view.selectedText(), QStringLiteral("one"));
    QScrollBar* bar = v.view.verticalScrollBar();
    QVERIFY(bar->maximum() > 0);
    QCOMPARE(bar->value(), bar->maximum()); // the view follows the log
    QTest::keyClicks(&v.view, QStringLiteral("ONE"));
    QCOMPARE(v.view.line(1), QStringLiteral("ONE"));
    QCOMPARE(v.view.lineCount(), 203);
    QCOMPARE(v.view.line(202), QStringLiteral("line 199"));
    // Typing brings the line typed into back into view.
    QVERIFY(bar->value() <= 1);
    QVERIFY(v.view.characterRect(v.view.cursorPosition()).top() >= 0);
}

void TestLogView::clipboard() {
    View v;
    v.setText(QStringLiteral("first line\nsecond line"));
    v.view.setCursorPosition({0, 6});
    QTest::keyClick(&v.view, Qt::Key_Down, Qt::ShiftModifier);
    QTest::keyClick(&v.view, Qt::Key_C, Qt::ControlModifier);
    QCOMPARE(QGuiApplication::clipboard()->text(), QStringLiteral("line\nsecond"));
    QTest::keyClick(&v.view, Qt::Key_X, Qt::ControlModifier);
    QCOMPARE(v.view.toPlainText(), QStringLiteral("first  line"));

    // Pasted text from any system splits into lines at each kind of line break.
    QGuiApplication::clipboard()->setText(QStringLiteral("one\r\ntwo\rthree\nfour"));
    QTest::keyClick(&v.view, Qt::Key_V, Qt::ControlModifier);
    QCOMPARE(v.view.toPlainText(), QStringLiteral("first one\ntwo\nthree\nfour line"));
    QCOMPARE(v.view.cursorPosition(), (Position{3, 4}));
}

void TestLogView::mouse() {
    View v;
    v.setText(QStringLiteral("alpha beta\ngamma delta\nepsilon"));
    QWidget* area = v.view.viewport();
    const auto at = [&](Position p) { return v.view.characterRect(p).topLeft() + QPoint(1, 2); };

    QTest::mouseClick(area, Qt::LeftButton, {}, at({1, 4}));
    QCOMPARE(v.view.cursorPosition(), (Position{1, 4}));

    QTest::mousePress(area, Qt::LeftButton, {}, at({0, 6}));
    QTest::mouseMove(area, at({2, 3}));
    QTest::mouseRelease(area, Qt::LeftButton, {}, at({2, 3}));
    QCOMPARE(v.view.selectedText(), QStringLiteral("beta\ngamma delta\neps"));

    QTest::mouseClick(area, Qt::LeftButton, Qt::ShiftModifier, at({2, 5}));
    QCOMPARE(v.view.selectedText(), QStringLiteral("beta\ngamma delta\nepsil"));

    QTest::mouseDClick(area, Qt::LeftButton, {}, at({1, 8}));
    QCOMPARE(v.view.selectedText(), QStringLiteral("delta"));

    // A click below the last line goes to that line.
    QTest::mouseClick(area, Qt::LeftButton, {}, QPoint(2, area->height() - 2));
    QCOMPARE(v.view.cursorPosition().line, 2);
}

void TestLogView::scrolling() {
    View v;
    for (int i = 0; i < 500; ++i)
        v.view.appendLine(QStringLiteral("line %1").arg(i));
    const QString wide = QStringLiteral("wide ") + longLine(400);
    v.view.appendLine(wide);
    QWidget* area = v.view.viewport();
    const Position end{500, wide.size()};

    // The newest line is fully in view, at the start of the line.
    QCOMPARE(v.view.verticalScrollBar()->value(), v.view.verticalScrollBar()->maximum());
    QCOMPARE(v.view.horizontalScrollBar()->value(), 0);
    QVERIFY(v.view.characterRect({500, 0}).bottom() < area->height());

    // The horizontal range reaches the end of the widest line, and no further than needed.
    v.view.horizontalScrollBar()->setValue(v.view.horizontalScrollBar()->maximum());
    const QRect last = v.view.characterRect(end);
    QVERIFY2(last.left() >= 0 && last.left() < area->width(),
             qPrintable(QStringLiteral("%1 of %2").arg(last.left()).arg(area->width())));
    QVERIFY(last.left() > area->width() / 2);

    // The keyboard takes the view along with the cursor.
    QTest::keyClick(&v.view, Qt::Key_Home, Qt::ControlModifier);
    QCOMPARE(v.view.verticalScrollBar()->value(), 0);
    QCOMPARE(v.view.horizontalScrollBar()->value(), 0);
    QTest::keyClick(&v.view, Qt::Key_PageDown);
    const int rows = v.view.verticalScrollBar()->pageStep();
    QVERIFY(rows >= 5);
    QCOMPARE(v.view.cursorPosition().line, rows);
    const QRect cursor = v.view.characterRect(v.view.cursorPosition());
    QVERIFY(cursor.top() >= 0 && cursor.bottom() < area->height());
    QTest::keyClick(&v.view, Qt::Key_End, Qt::ControlModifier);
    QCOMPARE(v.view.cursorPosition(), end);
    QVERIFY(v.view.characterRect(end).left() < area->width());
}

// What a screen reader reads and changes through the view's accessible text.
void TestLogView::accessibility() {
    View v;
    QAccessibleInterface* a = QAccessible::queryAccessibleInterface(&v.view);
    QVERIFY(a);
    QCOMPARE(a->role(), QAccessible::EditableText);
    QVERIFY(a->state().editable && a->state().multiLine);
    QAccessibleTextInterface* text = a->textInterface();
    QVERIFY(text && a->editableTextInterface());

    v.view.appendLine(QStringLiteral("first"));
    v.view.appendLine(QStringLiteral("second"));
    QCOMPARE(text->characterCount(), 12);
    QCOMPARE(text->text(0, -1), QStringLiteral("first\nsecond"));
    QCOMPARE(text->text(3, 8), QStringLiteral("st\nse"));
    QCOMPARE(text->text(6, 12), QStringLiteral("second"));

    // Offsets after an edit before them still land where the text now is.
    v.view.setCursorPosition({0, 5});
    QTest::keyClicks(&v.view, QStringLiteral(" line"));
    QCOMPARE(text->text(11, 17), QStringLiteral("second"));
    QCOMPARE(text->cursorPosition(), 10);
    text->setCursorPosition(14);
    QCOMPARE(v.view.cursorPosition(), (Position{1, 3}));

    a->editableTextInterface()->insertText(11, QStringLiteral("> "));
    QCOMPARE(v.view.toPlainText(), QStringLiteral("first line\n> second"));
    text->setSelection(0, 2, 13);
    QCOMPARE(v.view.selectedText(), QStringLiteral("rst line\n> "));
    int from = 0, to = 0;
    text->selection(0, &from, &to);
    QCOMPARE(from, 2);
    QCOMPARE(to, 13);
    a->editableTextInterface()->deleteText(0, 11);
    QCOMPARE(v.view.toPlainText(), QStringLiteral("> second"));

    // A point on the second character of the line maps to its offset and back.
    const QRect r = text->characterRect(1);
    QCOMPARE(text->offsetAtPoint(QPoint(r.left() + 1, r.center().y())), 1);
}

QTEST_MAIN(TestLogView)
#include "tst_logview.moc"
