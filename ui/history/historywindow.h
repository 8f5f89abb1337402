#pragma once
#include "service/history/historystore.h"
#include <QWidget>

class QComboBox;
class QLabel;
class QPushButton;
class QTimer;
class HistoryGraph;

// The history window: the graph of a chosen span, the reading under the pointer, export of
// what is shown. It reads the history files itself, so it shows what any run recorded, and
// reads on when a line is written here or another program's file grows.
class HistoryWindow : public QWidget {
    Q_OBJECT
public:
    enum class Span { Hour, Day, Week, Month, All };

    explicit HistoryWindow(const QString& folder, QWidget* parent = nullptr);

    QComboBox* rangeCombo = nullptr;
    QPushButton* exportButton = nullptr;
    QLabel* hoverLabel = nullptr;
    HistoryGraph* graph = nullptr;
    QTimer* followTimer = nullptr; // looks for lines another program wrote

    const HistoryStore& store() const { return store_; }
    Span span() const;
    // Reads what is new and moves the span on to now.
    void follow();
    // Writes the readings of the shown span to a CSV file; false when it cannot be written.
    bool exportShown(const QString& path);
    // The first and one past the last reading shown.
    std::pair<std::size_t, std::size_t> shownReadings() const;

private:
    void applySpan();
    void onExportClicked();

    HistoryStore store_;
};
