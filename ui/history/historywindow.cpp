#include "ui/history/historywindow.h"
#include "common/addlog.h"
#include "common/boxes.h"
#include "common/handlerguard.h"
#include "common/program.h"
#include "service/history/heaptrim.h"
#include "service/history/historyexport.h"
#include "service/history/historyloader.h"
#include "service/history/historyrecord.h"
#include "settings/settings.h"
#include "ui/history/historygraph.h"
#include <QComboBox>
#include <QDateEdit>
#include <QDateTime>
#include <QDir>
#include <QFileDialog>
#include <QHBoxLayout>
#include <QLabel>
#include <QLocale>
#include <QProgressBar>
#include <QPushButton>
#include <QTimer>
#include <QVBoxLayout>

namespace {

constexpr std::int64_t kSpanSeconds[] = {3600, 86400, 7 * 86400, 30 * 86400};
const QStringList kSpanKeys = {QStringLiteral("hour"), QStringLiteral("day"),
                               QStringLiteral("week"), QStringLiteral("month"),
                               QStringLiteral("all"),  QStringLiteral("dates")};
const QString kExportText = QStringLiteral("Export…");

std::int64_t localMidnight(QDate date) {
    return QDateTime(date, QTime(0, 0)).toSecsSinceEpoch();
}

} // namespace

HistoryWindow::HistoryWindow(const QString& folder, QWidget* parent)
    : QWidget(parent, Qt::Window), store_(folder) {
    setObjectName(QStringLiteral("historyWindow"));
    setWindowTitle(QStringLiteral("History - ") + QString::fromLatin1(kApplicationTitle));
    resize(720, 380);

    rangeCombo = new QComboBox(this);
    rangeCombo->setObjectName(QStringLiteral("rangeCombo"));
    rangeCombo->addItems({QStringLiteral("Last hour"), QStringLiteral("Last day"),
                          QStringLiteral("Last week"), QStringLiteral("Last month"),
                          QStringLiteral("All"), QStringLiteral("Dates…")});
    rangeCombo->setCurrentIndex(int(Span::Day));
    const QDate today = QDate::currentDate();
    fromDate = new QDateEdit(today.addDays(-6), this);
    fromDate->setObjectName(QStringLiteral("fromDate"));
    toDate = new QDateEdit(today, this);
    toDate->setObjectName(QStringLiteral("toDate"));
    for (QDateEdit* edit : {fromDate, toDate}) {
        edit->setCalendarPopup(true);
        edit->setDisplayFormat(QStringLiteral("yyyy-MM-dd"));
        edit->hide();
    }
    exportButton = new QPushButton(kExportText, this);
    exportButton->setObjectName(QStringLiteral("exportButton"));
    exportProgress = new QProgressBar(this);
    exportProgress->setObjectName(QStringLiteral("exportProgress"));
    exportProgress->setRange(0, 100);
    exportProgress->setMaximumWidth(120);
    exportProgress->hide();
    hoverLabel = new QLabel(this);
    hoverLabel->setObjectName(QStringLiteral("hoverLabel"));
    hoverLabel->setMinimumWidth(200);
    summaryLabel = new QLabel(this);
    summaryLabel->setObjectName(QStringLiteral("summaryLabel"));
    graph = new HistoryGraph(store_, this);
    graph->setObjectName(QStringLiteral("graph"));
    loader_ = new HistoryLoader(this);
    export_ = new HistoryExport(this);

    auto* bar = new QHBoxLayout;
    bar->addWidget(rangeCombo);
    bar->addWidget(fromDate);
    bar->addWidget(toDate);
    bar->addWidget(hoverLabel, 1);
    bar->addWidget(exportProgress);
    bar->addWidget(exportButton);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(6, 6, 6, 6);
    layout->addLayout(bar);
    layout->addWidget(graph, 1);
    layout->addWidget(summaryLabel);

    followTimer = new QTimer(this);
    followTimer->setObjectName(QStringLiteral("followTimer"));
    followTimer->setInterval(5000);
    followTimer->start();

    // Every handler through the guard, as the main window binds its own.
    connect(rangeCombo, &QComboBox::currentIndexChanged, this, [this] {
        runGuarded([this] {
            applySpan();
            rememberSpan();
        });
    });
    // Choosing the same entry again brings a zoomed or moved span back to it.
    connect(rangeCombo, &QComboBox::activated, this,
            [this] { runGuarded([this] { applySpan(); }); });
    for (QDateEdit* edit : {fromDate, toDate})
        connect(edit, &QDateEdit::dateChanged, this, [this] {
            runGuarded([this] {
                if (span() == Span::Dates) {
                    applySpan();
                    rememberSpan();
                }
            });
        });
    connect(exportButton, &QPushButton::clicked, this,
            [this] { runGuarded([this] { onExportClicked(); }); });
    connect(export_, &HistoryExport::progress, exportProgress, &QProgressBar::setValue);
    connect(export_, &HistoryExport::finished, this, [this](bool written, const QString& error) {
        runGuarded([&] { onExportFinished(written, error); });
    });
    connect(loader_, &HistoryLoader::loaded, this, [this](std::shared_ptr<HistoryStore> loaded) {
        runGuarded([&] { onLoaded(std::move(loaded)); });
    });
    connect(graph, &HistoryGraph::hoverChanged, this,
            [this](const QString& text) { hoverLabel->setText(text); });
    connect(graph, &HistoryGraph::spanEdited, this, [this](std::int64_t from, std::int64_t to) {
        runGuarded([&] { onSpanEdited(from, to); });
    });
    connect(&HistoryNotifier::instance(), &HistoryNotifier::appended, this,
            [this] { runGuarded([this] { follow(); }); });
    connect(followTimer, &QTimer::timeout, this, [this] { runGuarded([this] { follow(); }); });

    applySpan();
}

HistoryWindow::~HistoryWindow() {
    // Stop the workers before the readings go, then give their memory back.
    delete export_;
    delete loader_;
    export_ = nullptr;
    loader_ = nullptr;
    store_ = HistoryStore();
    returnFreedHeap();
}

HistoryWindow::Span HistoryWindow::span() const {
    return Span(rangeCombo->currentIndex());
}

bool HistoryWindow::loading() const {
    return loader_->busy();
}

void HistoryWindow::setSettings(Settings* settings) {
    settings_ = settings;
    if (!settings_ || !settings_->isOpen())
        return;
    // The span of the last opening.
    {
        const QStringList saved =
            settings_->historySpan().split(QLatin1Char(' '), Qt::SkipEmptyParts);
        if (!saved.isEmpty() && kSpanKeys.contains(saved.first()))
            rangeCombo->setCurrentIndex(int(kSpanKeys.indexOf(saved.first())));
        if (saved.size() == 3 && saved.first() == kSpanKeys.last()) {
            fromDate->setDate(QDate::fromString(saved[1], Qt::ISODate));
            toDate->setDate(QDate::fromString(saved[2], Qt::ISODate));
        }
    }
}

void HistoryWindow::rememberSpan() {
    if (!settings_ || !settings_->isOpen())
        return;
    QString value = kSpanKeys[int(span())];
    if (span() == Span::Dates)
        value += QLatin1Char(' ') + fromDate->date().toString(Qt::ISODate) + QLatin1Char(' ') +
                 toDate->date().toString(Qt::ISODate);
    settings_->setHistorySpan(value);
}

void HistoryWindow::need(QDate first, QDate last) {
    if (requested_ && first == neededFirst_ && last == neededLast_)
        return;
    requested_ = true;
    neededFirst_ = first;
    neededLast_ = last;
    loader_->load(store_.folder(), first, last);
    graph->setLoading(true);
}

// The chosen span, and the months it needs read: exactly those, which also lets go of the
// ones a wider span held. A span ending now leaves the newest end open, so the window follows
// into a new month; "All" needs every month, and waits for them to know where it starts.
void HistoryWindow::applySpan() {
    edited_ = false;
    const bool dates = span() == Span::Dates;
    fromDate->setVisible(dates);
    toDate->setVisible(dates);
    const std::int64_t now = QDateTime::currentSecsSinceEpoch();
    std::int64_t from = now - 3600, to = now;
    if (span() == Span::All) {
        need({}, {});
        pendingAll_ = loading();
        if (!pendingAll_ && !store_.empty()) {
            from = store_.utcSeconds(0);
            to = std::max(now, store_.utcSeconds(store_.size() - 1));
        }
    } else if (dates) {
        const QDate a = std::min(fromDate->date(), toDate->date());
        const QDate b = std::max(fromDate->date(), toDate->date());
        from = localMidnight(a);
        to = localMidnight(b.addDays(1)) - 1;
        need(utcMonthOf(from), utcMonthOf(to));
    } else {
        from = now - kSpanSeconds[int(span())];
        need(utcMonthOf(from), {});
    }
    showSpan(from, to);
}

void HistoryWindow::showSpan(std::int64_t from, std::int64_t to) {
    graph->setSpan(from, to);
    showSummary();
}

void HistoryWindow::onLoaded(std::shared_ptr<HistoryStore> loaded) {
    store_ = std::move(*loaded);
    loaded.reset();
    graph->setLoading(false);
    graph->dataChanged();
    if (pendingAll_ && span() == Span::All && !edited_) {
        pendingAll_ = false;
        applySpan();
    } else {
        showSummary();
    }
    emit this->loaded();
}

// Zoomed or moved by hand: the span stays where the person put it, and months it reaches
// that are not read yet are read on top of those held.
void HistoryWindow::onSpanEdited(std::int64_t from, std::int64_t to) {
    edited_ = true;
    pendingAll_ = false;
    if (requested_ && !(neededFirst_.isValid() && utcMonthOf(from) < neededFirst_) &&
        !(neededLast_.isValid() && utcMonthOf(to) > neededLast_)) {
        showSummary();
        return;
    }
    QDate first = neededFirst_, last = neededLast_;
    if (first.isValid())
        first = std::min(first, utcMonthOf(from));
    if (last.isValid())
        last = std::max(last, utcMonthOf(to));
    need(first, last);
    showSummary();
}

void HistoryWindow::follow() {
    if (loading())
        return; // the read under way takes what was written; later lines come next time
    if (!store_.refreshRecent())
        return; // nothing new: nothing to draw again
    if (edited_ || span() == Span::Dates) {
        graph->dataChanged();
        showSummary();
    } else {
        applySpan();
        graph->dataChanged();
    }
}

void HistoryWindow::showSummary() {
    const HistoryGraph::Summary s = graph->summary();
    if (s.readings == 0) {
        summaryLabel->setText(loading() ? QStringLiteral("Reading the history…")
                                        : QStringLiteral("No readings shown"));
        return;
    }
    const QLocale locale;
    summaryLabel->setText(QStringLiteral("%1 readings shown: lowest %2, highest %3, mean %4 CPM")
                              .arg(locale.toString(qulonglong(s.readings)))
                              .arg(s.lowest)
                              .arg(s.highest)
                              .arg(s.mean, 0, 'f', 1));
}

std::pair<std::size_t, std::size_t> HistoryWindow::shownReadings() const {
    return {store_.lowerBound(graph->spanFrom()), store_.lowerBound(graph->spanTo() + 1)};
}

bool HistoryWindow::exporting() const {
    return export_->running();
}

void HistoryWindow::cancelExport() {
    export_->cancel();
}

bool HistoryWindow::exportShown(const QString& path) {
    if (exporting())
        return false;
    if (const QString refusal = HistoryExport::refusal(path); !refusal.isEmpty()) {
        errorBox(refusal);
        return false;
    }
    exportPath_ = path;
    exportProgress->setValue(0);
    exportProgress->show();
    exportButton->setText(QStringLiteral("Cancel export"));
    export_->start(store_.folder(), graph->spanFrom(), graph->spanTo(), path);
    return true;
}

void HistoryWindow::onExportFinished(bool written, const QString& error) {
    exportProgress->hide();
    exportButton->setText(kExportText);
    const QString where = QDir::toNativeSeparators(exportPath_);
    if (written)
        addLog(QStringLiteral("[INFO] History exported to ") + where);
    else if (error.isEmpty())
        addLog(QStringLiteral("[INFO] History export to ") + where + QStringLiteral(" cancelled"));
    emit exportFinished(written);
    if (!written && !error.isEmpty())
        errorBox(error);
}

void HistoryWindow::onExportClicked() {
    if (exporting()) {
        cancelExport();
        return;
    }
    const QString path = QFileDialog::getSaveFileName(
        this, QStringLiteral("Export history"),
        QDir::home().filePath(QStringLiteral("history.csv")), QStringLiteral("CSV files (*.csv)"));
    if (!path.isEmpty())
        exportShown(path);
}
