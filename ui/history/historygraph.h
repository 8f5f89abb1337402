#pragma once
#include "common/reading.h"
#include <QPixmap>
#include <QWidget>
#include <cstdint>
#include <optional>
#include <vector>

class HistoryStore;

// The graph of the history window: CPM of the shown time span, per pixel column its lowest
// and highest reading joined to the next column, the moving average over it, and the dose
// rate on the right-hand axis. Readings further apart than the gap limit are not joined.
// The columns and the picture are kept until the span, the size or the readings change, so
// the pointer's mark is drawn over the kept picture. The wheel zooms about the pointer and a
// drag moves the span, both told by spanEdited().
class HistoryGraph : public QWidget {
    Q_OBJECT
public:
    explicit HistoryGraph(const HistoryStore& store, QWidget* parent = nullptr);

    // The shown span in UTC seconds, [from, to].
    void setSpan(std::int64_t from, std::int64_t to);
    std::int64_t spanFrom() const { return from_; }
    std::int64_t spanTo() const { return to_; }

    // Where things are drawn, for the pointer and for tests.
    QRect plotRect() const;
    double cpmAxisTop() const { return ensureColumns().cpmTop_; }
    double rateAxisTop() const { return ensureColumns().rateTop_; } // µSv/h
    double xOf(std::int64_t utcSeconds) const;
    double yOfCpm(double cpm) const; // on the axis of the span's readings
    double yOfRate(double microSvPerHour) const;
    // Readings further apart than this are drawn with a gap between them.
    std::int64_t gapLimit() const { return ensureColumns().gapLimit_; }

    // The reading under the pointer: its index and its text; empty when none is near.
    std::optional<std::size_t> hoveredReading() const { return hovered_; }
    QString hoverText() const;
    static QString readingText(const HistoryStore& store, std::size_t i);

    // Called when the store was read again.
    void dataChanged();
    // While the readings are being read, an empty span says so.
    void setLoading(bool loading);

    // Lowest, highest and mean CPM of the readings of the span, and how many there are.
    struct Summary {
        std::size_t readings = 0;
        Count lowest = 0, highest = 0;
        double mean = 0;
    };
    Summary summary() const;
    // How often the picture was drawn anew (not the pointer's mark over it).
    int picturesDrawn() const { return picturesDrawn_; }

    static const QColor kCpmColour;
    static const QColor kAverageColour;
    static const QColor kRateColour;

signals:
    void hoverChanged(const QString& text);
    void spanEdited(std::int64_t from, std::int64_t to);

protected:
    void paintEvent(QPaintEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void wheelEvent(QWheelEvent* event) override;
    void leaveEvent(QEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    struct Column {
        std::size_t first = 0, last = 0; // readings of the column
        Count low = 0, high = 0;
        double cpmSum = 0;
        double rateSum = 0;
        int count = 0;
        int rateCount = 0;
    };

    void invalidate();
    const HistoryGraph& ensureColumns() const;
    void buildColumns() const;
    void drawPicture();
    void hoverAt(double x);
    void setHovered(std::optional<std::size_t> index);
    void editSpan(std::int64_t from, std::int64_t to);

    const HistoryStore& store_;
    std::int64_t from_ = 0;
    std::int64_t to_ = 1;
    mutable double cpmTop_ = 10;
    mutable double rateTop_ = 0.1;
    mutable std::int64_t gapLimit_ = 90;
    std::optional<std::size_t> hovered_;
    bool loading_ = false;
    mutable bool columnsValid_ = false;
    bool pictureValid_ = false;
    mutable std::vector<Column> columns_;
    mutable std::vector<float> average_; // per column, NaN where no reading is near
    mutable bool anyRate_ = false;
    QPixmap picture_;
    int picturesDrawn_ = 0;
    std::optional<double> dragX_;
    std::int64_t dragFrom_ = 0, dragTo_ = 0;
};
