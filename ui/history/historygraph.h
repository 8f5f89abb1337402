#pragma once
#include <QWidget>
#include <cstdint>
#include <optional>

class HistoryStore;

// The graph of the history window: CPM of the shown time span, per pixel column its lowest
// and highest reading joined to the next column, the moving average over it, and the dose
// rate on the right-hand axis. Readings further apart than the gap limit are not joined.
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
    double cpmAxisTop() const { return cpmTop_; }
    double rateAxisTop() const { return rateTop_; } // µSv/h
    double xOf(std::int64_t utcSeconds) const;
    double yOfCpm(double cpm) const;
    double yOfRate(double microSvPerHour) const;
    // Readings further apart than this are drawn with a gap between them.
    std::int64_t gapLimit() const { return gapLimit_; }

    // The reading under the pointer: its index and its text; empty when none is near.
    std::optional<std::size_t> hoveredReading() const { return hovered_; }
    QString hoverText() const;
    static QString readingText(const HistoryStore& store, std::size_t i);

    // Called when the store was read again.
    void dataChanged();

    static const QColor kCpmColour;
    static const QColor kAverageColour;
    static const QColor kRateColour;

signals:
    void hoverChanged(const QString& text);

protected:
    void paintEvent(QPaintEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void leaveEvent(QEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    void rescale();
    void setHovered(std::optional<std::size_t> index);

    const HistoryStore& store_;
    std::int64_t from_ = 0;
    std::int64_t to_ = 1;
    double cpmTop_ = 10;
    double rateTop_ = 0.1;
    std::int64_t gapLimit_ = 90;
    std::optional<std::size_t> hovered_;
};
