#include "ui/history/historygraph.h"
#include "service/history/historystore.h"
#include <QDateTime>
#include <QMouseEvent>
#include <QPainter>
#include <QWheelEvent>
#include <algorithm>
#include <cmath>
#include <limits>
#include <vector>

const QColor HistoryGraph::kCpmColour(0x80, 0xff, 0x20);
const QColor HistoryGraph::kAverageColour(0xff, 0xd7, 0x00);
const QColor HistoryGraph::kRateColour(0x40, 0xc0, 0xff);

namespace {

const QColor kPlotBackground(0x14, 0x16, 0x18);
const QColor kGrid(0x2a, 0x2e, 0x32);
const QColor kText(0x00, 0xff, 0x00);

constexpr int kLeft = 52, kRight = 60, kTop = 24, kBottom = 26;

// The smallest of 1, 2, 2.5, 5 times a power of ten that is at least `value`.
double niceCeil(double value) {
    const double power = std::pow(10.0, std::floor(std::log10(value)));
    for (const double step : {1.0, 2.0, 2.5, 5.0, 10.0})
        if (step * power >= value * (1 - 1e-9))
            return step * power;
    return 10 * power;
}

QString numberText(double value) {
    return QString::number(value, 'g', 4);
}

} // namespace

HistoryGraph::HistoryGraph(const HistoryStore& store, QWidget* parent)
    : QWidget(parent), store_(store) {
    setMouseTracking(true);
    setMinimumSize(320, 180);
    setAttribute(Qt::WA_OpaquePaintEvent);
}

void HistoryGraph::setSpan(std::int64_t from, std::int64_t to) {
    to = std::max(to, from + 1);
    if (from == from_ && to == to_)
        return;
    from_ = from;
    to_ = to;
    invalidate();
}

void HistoryGraph::dataChanged() {
    invalidate();
}

void HistoryGraph::setLoading(bool loading) {
    if (loading == loading_)
        return;
    loading_ = loading;
    pictureValid_ = false;
    update();
}

void HistoryGraph::invalidate() {
    columnsValid_ = false;
    pictureValid_ = false;
    setHovered(std::nullopt);
    update();
}

void HistoryGraph::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    invalidate();
}

QRect HistoryGraph::plotRect() const {
    return QRect(kLeft, kTop, std::max(1, width() - kLeft - kRight),
                 std::max(1, height() - kTop - kBottom));
}

double HistoryGraph::xOf(std::int64_t utcSeconds) const {
    const QRect plot = plotRect();
    return plot.left() + double(utcSeconds - from_) * plot.width() / double(to_ - from_);
}

double HistoryGraph::yOfCpm(double cpm) const {
    const QRect plot = plotRect();
    return plot.top() + plot.height() - 1 - cpm * (plot.height() - 1) / cpmTop_;
}

double HistoryGraph::yOfRate(double microSvPerHour) const {
    const QRect plot = plotRect();
    return plot.top() + plot.height() - 1 - microSvPerHour * (plot.height() - 1) / rateTop_;
}

const HistoryGraph& HistoryGraph::ensureColumns() const {
    if (!columnsValid_)
        buildColumns();
    return *this;
}

// One pass over the span's readings: per pixel column its lowest and highest count, their
// sum and the dose rates; then the axes, the gap limit and the moving average.
void HistoryGraph::buildColumns() const {
    columnsValid_ = true;
    const QRect plot = plotRect();
    const int columns = plot.width();
    const std::int64_t span = to_ - from_;
    const std::size_t first = store_.lowerBound(from_);
    const std::size_t last = store_.lowerBound(to_ + 1);
    // The moving average runs over a fiftieth of the span (ten minutes at least): the columns
    // reach half of it beyond each end, so the sums cover the readings it takes in.
    const double perColumn = double(span) / columns;
    const double window = std::max(600.0, span / 50.0);
    const int reach = int(std::ceil(window / 2 / perColumn));
    const std::size_t before =
        store_.lowerBound(from_ - std::int64_t(std::ceil(reach * perColumn)));
    const std::size_t after =
        store_.lowerBound(to_ + std::int64_t(std::ceil(reach * perColumn)) + 1);
    std::vector<double> sums(std::size_t(columns + 2 * reach) + 1, 0.0);
    std::vector<int> counts(sums.size(), 0);
    columns_.assign(std::size_t(columns), Column{});
    Count highest = 0;
    quint32 highestRate = 0;
    anyRate_ = false;
    const double scale = double(columns) / double(span);
    // Into the running sums only: the readings beyond the ends that the average takes in.
    const auto sumOnly = [&](std::size_t from, std::size_t to) {
        for (std::size_t i = from; i < to; ++i) {
            const int wide =
                std::clamp(int(std::floor((store_.utcSeconds(i) - from_) * scale)) + reach, 0,
                           columns + 2 * reach - 1);
            sums[std::size_t(wide) + 1] += store_.cpm(i);
            ++counts[std::size_t(wide) + 1];
        }
    };
    sumOnly(before, first);
    sumOnly(last, after);
    for (std::size_t i = first; i < last; ++i) {
        const Count v = store_.cpm(i);
        const int c = std::clamp(int((store_.utcSeconds(i) - from_) * scale), 0, columns - 1);
        sums[std::size_t(c + reach) + 1] += v;
        ++counts[std::size_t(c + reach) + 1];
        Column& col = columns_[std::size_t(c)];
        if (col.count == 0) {
            col.first = i;
            col.low = col.high = v;
        }
        col.last = i;
        col.low = std::min(col.low, v);
        col.high = std::max(col.high, v);
        col.cpmSum += v;
        ++col.count;
        if (const auto rate = store_.doseRate(i)) {
            col.rateSum += *rate / 100.0;
            ++col.rateCount;
            highestRate = std::max(highestRate, *rate);
            anyRate_ = true;
        }
        highest = std::max(highest, v);
    }
    cpmTop_ = niceCeil(std::max(10.0, highest * 1.15));
    rateTop_ = niceCeil(std::max(0.1, highestRate / 100.0 * 1.15));

    // The usual distance between readings, from a sample of the shown ones.
    std::vector<std::int64_t> steps;
    if (last > first + 1) {
        const std::size_t n = last - first - 1;
        const std::size_t stride = std::max<std::size_t>(1, n / 2048);
        for (std::size_t i = first; i + 1 < last; i += stride)
            steps.push_back(store_.utcSeconds(i + 1) - store_.utcSeconds(i));
    }
    std::int64_t usual = 30;
    if (!steps.empty()) {
        std::nth_element(steps.begin(), steps.begin() + std::ptrdiff_t(steps.size() / 2),
                         steps.end());
        usual = steps[steps.size() / 2];
    }
    gapLimit_ = std::max<std::int64_t>(60, 3 * usual);

    // The average of each column's window from running sums, drawn only where readings are
    // near, so it does not bridge a gap.
    average_.assign(std::size_t(columns), std::numeric_limits<float>::quiet_NaN());
    if (first == last)
        return;
    std::vector<long long> total(counts.size(), 0);
    for (std::size_t k = 1; k < sums.size(); ++k) {
        sums[k] += sums[k - 1];
        total[k] = total[k - 1] + counts[k];
    }
    // Whole columns within half the window: at this granularity a little narrower, never wider.
    const int half = std::max(0, int(std::floor(window / 2 / perColumn)));
    for (int c = 0; c < columns; ++c) {
        const int lo = c + reach - half, hi = c + reach + half + 1; // wide columns [lo, hi)
        const long long n = total[std::size_t(hi)] - total[std::size_t(lo)];
        const double centre = from_ + (c + 0.5) * perColumn;
        // Near a reading: the nearest one lies within half the gap limit or this column.
        const std::size_t next = store_.lowerBound(std::int64_t(centre));
        double nearest = 1e18;
        if (next < store_.size())
            nearest = std::min(nearest, store_.utcSeconds(next) - centre);
        if (next > 0)
            nearest = std::min(nearest, centre - store_.utcSeconds(next - 1));
        if (n > 0 && nearest <= std::max(gapLimit_ / 2.0, perColumn))
            average_[std::size_t(c)] =
                float((sums[std::size_t(hi)] - sums[std::size_t(lo)]) / double(n));
    }
}

HistoryGraph::Summary HistoryGraph::summary() const {
    ensureColumns();
    Summary s;
    double sum = 0;
    for (const Column& col : columns_) {
        if (col.count == 0)
            continue;
        s.lowest = s.readings ? std::min(s.lowest, col.low) : col.low;
        s.highest = s.readings ? std::max(s.highest, col.high) : col.high;
        s.readings += std::size_t(col.count);
        sum += col.cpmSum;
    }
    if (s.readings)
        s.mean = sum / double(s.readings);
    return s;
}

QString HistoryGraph::readingText(const HistoryStore& store, std::size_t i) {
    QString text = QDateTime::fromSecsSinceEpoch(store.utcSeconds(i), Qt::UTC)
                       .toLocalTime()
                       .toString(QStringLiteral("yyyy-MM-dd HH:mm:ss")) +
                   QStringLiteral("  ") + QString::number(store.cpm(i)) + QStringLiteral(" CPM");
    if (const auto rate = store.doseRate(i))
        text +=
            QStringLiteral("  ") + QString::fromLatin1(centiText(rate)) + QStringLiteral(" µSv/h");
    if (const auto dose = store.dose(i))
        text +=
            QStringLiteral("  ") + QString::fromLatin1(centiText(dose)) + QStringLiteral(" µSv");
    return text + QStringLiteral("  ") + QString::fromLatin1(outcomeText(store.outcome(i)));
}

QString HistoryGraph::hoverText() const {
    return hovered_ ? readingText(store_, *hovered_) : QString();
}

void HistoryGraph::setHovered(std::optional<std::size_t> index) {
    if (index == hovered_)
        return;
    hovered_ = index;
    update(); // the kept picture with the mark over it
    emit hoverChanged(hoverText());
}

void HistoryGraph::editSpan(std::int64_t from, std::int64_t to) {
    setSpan(from, to);
    emit spanEdited(from_, to_);
}

void HistoryGraph::mousePressEvent(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton)
        return QWidget::mousePressEvent(event);
    dragX_ = event->position().x();
    dragFrom_ = from_;
    dragTo_ = to_;
    setCursor(Qt::ClosedHandCursor);
}

void HistoryGraph::mouseReleaseEvent(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton)
        return QWidget::mouseReleaseEvent(event);
    dragX_.reset();
    unsetCursor();
}

void HistoryGraph::wheelEvent(QWheelEvent* event) {
    const double steps = event->angleDelta().y() / 120.0;
    if (steps == 0)
        return;
    const QRect plot = plotRect();
    const double x = std::clamp(event->position().x(), double(plot.left()), double(plot.right()));
    const double at = from_ + (x - plot.left()) * double(to_ - from_) / plot.width();
    // A fifth narrower a notch forwards, about the time under the pointer; a minute at least.
    const double factor = std::pow(0.8, steps);
    const double span = std::max(60.0, (to_ - from_) * factor);
    const double left = (at - from_) / double(to_ - from_);
    const auto from = std::int64_t(std::llround(at - left * span));
    editSpan(from, from + std::int64_t(std::llround(span)));
    event->accept();
}

void HistoryGraph::mouseMoveEvent(QMouseEvent* event) {
    const double x = event->position().x();
    if (dragX_ && (event->buttons() & Qt::LeftButton)) {
        const auto shift = std::int64_t(
            std::llround((*dragX_ - x) * double(dragTo_ - dragFrom_) / plotRect().width()));
        editSpan(dragFrom_ + shift, dragTo_ + shift);
        return;
    }
    hoverAt(x);
}

void HistoryGraph::hoverAt(double x) {
    const QRect plot = plotRect();
    const std::size_t first = store_.lowerBound(from_);
    const std::size_t last = store_.lowerBound(to_ + 1);
    if (first == last || x < plot.left() - 6 || x > plot.right() + 6) {
        setHovered(std::nullopt);
        return;
    }
    const auto at =
        std::int64_t(std::llround(from_ + (x - plot.left()) * double(to_ - from_) / plot.width()));
    std::size_t i = std::clamp(store_.lowerBound(at), first, last - 1);
    if (i > first &&
        std::abs(xOf(store_.utcSeconds(i - 1)) - x) < std::abs(xOf(store_.utcSeconds(i)) - x))
        --i;
    if (std::abs(xOf(store_.utcSeconds(i)) - x) <= 6)
        setHovered(i);
    else
        setHovered(std::nullopt);
}

void HistoryGraph::leaveEvent(QEvent* event) {
    QWidget::leaveEvent(event);
    setHovered(std::nullopt);
}

void HistoryGraph::paintEvent(QPaintEvent*) {
    if (!pictureValid_ || picture_.size() != size() * devicePixelRatioF())
        drawPicture();
    QPainter painter(this);
    painter.drawPixmap(0, 0, picture_);
    if (!hovered_)
        return;
    const QRect plot = plotRect();
    QFont small = font();
    small.setPixelSize(10);
    painter.setFont(small);
    const QFontMetrics metrics(small);
    painter.setClipRect(plot);
    const std::size_t i = *hovered_;
    const QPoint at(int(std::lround(xOf(store_.utcSeconds(i)))),
                    int(std::lround(yOfCpm(store_.cpm(i)))));
    painter.setRenderHint(QPainter::Antialiasing, true);
    painter.setPen(QPen(Qt::white, 1));
    painter.setBrush(Qt::NoBrush);
    painter.drawEllipse(at, 4, 4);
    const QString text = hoverText();
    QRect box = metrics.boundingRect(text).adjusted(-5, -3, 5, 3);
    box.moveTopLeft(at + QPoint(10, -box.height() - 6));
    if (box.right() > plot.right())
        box.moveRight(at.x() - 10);
    if (box.top() < plot.top())
        box.moveTop(at.y() + 10);
    painter.fillRect(box, QColor(0, 0, 0, 220));
    painter.setPen(Qt::white);
    painter.drawText(box, Qt::AlignCenter, text);
}

// Everything but the pointer's mark, into the kept picture.
void HistoryGraph::drawPicture() {
    ensureColumns();
    pictureValid_ = true;
    ++picturesDrawn_;
    const qreal ratio = devicePixelRatioF();
    picture_ = QPixmap(size() * ratio);
    picture_.setDevicePixelRatio(ratio);
    QPainter painter(&picture_);
    painter.fillRect(rect(), palette().window());
    const QRect plot = plotRect();
    painter.fillRect(plot, kPlotBackground);
    QFont small = font();
    small.setPixelSize(10);
    painter.setFont(small);
    const QFontMetrics metrics(small);

    // Value grid, CPM on the left, µSv/h on the right.
    const bool anyRate = anyRate_;
    for (int k = 0; k <= 5; ++k) {
        const int y = int(std::lround(yOfCpm(cpmTop_ * k / 5)));
        painter.setPen(kGrid);
        painter.drawLine(plot.left(), y, plot.right(), y);
        painter.setPen(kCpmColour);
        painter.drawText(QRect(0, y - 7, kLeft - 4, 14), Qt::AlignRight | Qt::AlignVCenter,
                         numberText(cpmTop_ * k / 5));
        if (anyRate) {
            painter.setPen(kRateColour);
            painter.drawText(QRect(plot.right() + 4, y - 7, kRight - 4, 14),
                             Qt::AlignLeft | Qt::AlignVCenter, numberText(rateTop_ * k / 5));
        }
    }
    painter.setPen(kCpmColour);
    painter.drawText(QRect(0, 0, kLeft - 4, 14), Qt::AlignRight | Qt::AlignTop,
                     QStringLiteral("CPM"));
    if (anyRate) {
        painter.setPen(kRateColour);
        painter.drawText(QRect(plot.right() + 4, 0, kRight - 4, 14), Qt::AlignLeft,
                         QStringLiteral("µSv/h"));
    }

    // The legend above the plot: a swatch of each line's colour and what it stands for.
    {
        int x = plot.left() + 4;
        const struct {
            QColor colour;
            QString text;
        } entries[] = {{kCpmColour, QStringLiteral("CPM, lowest to highest")},
                       {kAverageColour, QStringLiteral("CPM moving average")},
                       {kRateColour, QStringLiteral("Dose rate, µSv/h")}};
        for (const auto& entry : entries) {
            painter.fillRect(QRect(x, 6, 14, 3), entry.colour);
            x += 18;
            painter.setPen(entry.colour);
            painter.drawText(QPoint(x, 12), entry.text);
            x += metrics.horizontalAdvance(entry.text) + 14;
        }
    }

    // Time grid in local time, at round steps of at least 90 pixels.
    const std::int64_t span = to_ - from_;
    static const std::int64_t kSteps[] = {60,    300,       600,       900,       1800,
                                          3600,  7200,      10800,     21600,     43200,
                                          86400, 2 * 86400, 7 * 86400, 14 * 86400};
    std::int64_t step = 0;
    for (const std::int64_t s : kSteps)
        if (double(s) * plot.width() / double(span) >= 90) {
            step = s;
            break;
        }
    std::vector<std::pair<std::int64_t, QString>> ticks;
    const QDateTime startLocal = QDateTime::fromSecsSinceEpoch(from_, Qt::UTC).toLocalTime();
    if (step == 0) { // months
        QDate d(startLocal.date().year(), startLocal.date().month(), 1);
        const int every =
            std::max(1, int(std::ceil(90.0 / (30.4 * 86400 * plot.width() / double(span)))));
        for (; QDateTime(d, QTime(0, 0)).toSecsSinceEpoch() <= to_; d = d.addMonths(every))
            ticks.emplace_back(QDateTime(d, QTime(0, 0)).toSecsSinceEpoch(),
                               d.toString(QStringLiteral("MMM yyyy")));
    } else {
        const std::int64_t dayStart = QDateTime(startLocal.date(), QTime(0, 0)).toSecsSinceEpoch();
        for (std::int64_t t = dayStart; t <= to_; t += step) {
            const QDateTime local = QDateTime::fromSecsSinceEpoch(t, Qt::UTC).toLocalTime();
            const bool midnight = local.time() == QTime(0, 0);
            ticks.emplace_back(t, step < 86400 && !midnight
                                      ? local.toString(QStringLiteral("HH:mm"))
                                      : local.toString(QStringLiteral("d MMM")));
        }
    }
    for (const auto& [t, label] : ticks) {
        if (t < from_)
            continue;
        const int x = int(std::lround(xOf(t)));
        painter.setPen(kGrid);
        painter.drawLine(x, plot.top(), x, plot.bottom());
        painter.setPen(kText);
        const int w = metrics.horizontalAdvance(label);
        painter.drawText(QPoint(std::clamp(x - w / 2, 0, width() - w), plot.bottom() + 16), label);
    }

    const std::size_t first = store_.lowerBound(from_);
    const std::size_t last = store_.lowerBound(to_ + 1);
    if (first == last) {
        painter.setPen(kText);
        painter.drawText(plot, Qt::AlignCenter,
                         loading_ ? QStringLiteral("Reading the history…")
                                  : QStringLiteral("No readings in this span"));
        return;
    }

    const int columns = int(columns_.size());
    painter.setClipRect(plot);
    painter.setRenderHint(QPainter::Antialiasing, false);
    const auto yCpm = [this](double v) { return int(std::lround(yOfCpm(v))); };
    const auto yRate = [this](double v) { return int(std::lround(yOfRate(v))); };
    const auto joined = [this](const Column& before, const Column& here) {
        return store_.utcSeconds(here.first) - store_.utcSeconds(before.last) <= gapLimit_;
    };

    // Dose rate under the counts.
    int previous = -1;
    painter.setPen(kRateColour);
    for (int c = 0; c < columns; ++c) {
        const Column& col = columns_[std::size_t(c)];
        if (col.rateCount == 0)
            continue;
        const int y = yRate(col.rateSum / col.rateCount);
        const int x = plot.left() + c;
        if (previous >= 0 && joined(columns_[std::size_t(previous)], col)) {
            const Column& p = columns_[std::size_t(previous)];
            painter.drawLine(plot.left() + previous, yRate(p.rateSum / p.rateCount), x, y);
        } else {
            painter.drawPoint(x, y);
        }
        previous = c;
    }

    // Counts: each column from its lowest to its highest, joined to the one before unless a gap
    // lies between them.
    previous = -1;
    painter.setPen(kCpmColour);
    for (int c = 0; c < columns; ++c) {
        const Column& col = columns_[std::size_t(c)];
        if (col.count == 0)
            continue;
        const int x = plot.left() + c;
        painter.fillRect(QRect(QPoint(x, yCpm(col.high)), QPoint(x, yCpm(col.low))), kCpmColour);
        if (previous >= 0 && joined(columns_[std::size_t(previous)], col))
            painter.drawLine(plot.left() + previous,
                             yCpm(store_.cpm(columns_[std::size_t(previous)].last)), x,
                             yCpm(store_.cpm(col.first)));
        previous = c;
    }

    // The moving average over them.
    QPoint before;
    bool haveBefore = false;
    painter.setPen(QPen(kAverageColour, 1));
    for (int c = 0; c < columns; ++c) {
        const float mean = average_[std::size_t(c)];
        if (std::isnan(mean)) {
            haveBefore = false;
            continue;
        }
        const QPoint here(plot.left() + c, yCpm(mean));
        if (haveBefore)
            painter.drawLine(before, here);
        else
            painter.drawPoint(here);
        before = here;
        haveBefore = true;
    }
}
