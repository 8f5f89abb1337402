#pragma once
#include "service/history/historystore.h"
#include <QWidget>
#include <memory>

class QComboBox;
class QDateEdit;
class QLabel;
class QProgressBar;
class QPushButton;
class QTimer;
class HistoryExport;
class HistoryGraph;
class HistoryLoader;
class Settings;

// The history window: the graph of a chosen span, the reading under the pointer, the span's
// lowest, highest and mean, export of what is shown. It reads the history files itself, only
// the months the span needs and on a worker thread, so it shows what any run recorded while
// staying usable; it reads on when a line is written here or another program's file grows.
// The span chosen is kept in the settings file for the next opening.
class HistoryWindow : public QWidget {
    Q_OBJECT
public:
    enum class Span { Hour, Day, Week, Month, All, Dates };

    explicit HistoryWindow(const QString& folder, QWidget* parent = nullptr);
    ~HistoryWindow() override;
    // Where the span is remembered across openings (restored here); none: not remembered.
    void setSettings(Settings* settings);

    const HistoryStore& store() const { return store_; }
    Span span() const;
    // Whether the months the span needs are still being read.
    bool loading() const;
    // Reads what is new and moves the span on to now.
    void follow();
    // Starts writing the readings of the shown span to a CSV file; false (after a box) when
    // the path is refused. exportFinished() tells the end.
    bool exportShown(const QString& path);
    bool exporting() const;
    void cancelExport();
    // The first and one past the last reading shown.
    std::pair<std::size_t, std::size_t> shownReadings() const;

signals:
    void loaded();
    void exportFinished(bool written);

private:
    QComboBox* rangeCombo = nullptr;
    QDateEdit* fromDate = nullptr; // the chosen dates, shown for "Dates…"
    QDateEdit* toDate = nullptr;
    QPushButton* exportButton = nullptr;
    QProgressBar* exportProgress = nullptr;
    QLabel* hoverLabel = nullptr;
    QLabel* summaryLabel = nullptr;
    HistoryGraph* graph = nullptr;
    QTimer* followTimer = nullptr; // looks for lines another program wrote
    Settings* settings_ = nullptr;
    void need(QDate firstMonth, QDate lastMonth);
    void applySpan();
    void showSpan(std::int64_t from, std::int64_t to);
    void onLoaded(std::shared_ptr<HistoryStore> loaded);
    void onSpanEdited(std::int64_t from, std::int64_t to);
    void onExportClicked();
    void onExportFinished(bool written, const QString& error);
    void showSummary();
    void rememberSpan();

    HistoryStore store_;
    HistoryLoader* loader_ = nullptr;
    HistoryExport* export_ = nullptr;
    QString exportPath_;
    bool edited_ = false;     // zoomed or moved by hand: the span no longer follows now
    bool pendingAll_ = false; // "All" waits for its readings to know where it starts
    bool requested_ = false;  // the months asked of the loader, held or on their way
    QDate neededFirst_, neededLast_;
};
