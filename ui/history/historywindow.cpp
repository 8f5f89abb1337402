#include "ui/history/historywindow.h"
#include "common/addlog.h"
#include "common/boxes.h"
#include "common/handlerguard.h"
#include "common/program.h"
#include "service/history/historyrecord.h"
#include "ui/history/historygraph.h"
#include <QComboBox>
#include <QDateTime>
#include <QDir>
#include <QFileDialog>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QSaveFile>
#include <QTimer>
#include <QVBoxLayout>

namespace {

constexpr std::int64_t kSpanSeconds[] = {3600, 86400, 7 * 86400, 30 * 86400};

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
                          QStringLiteral("All")});
    rangeCombo->setCurrentIndex(int(Span::Day));
    exportButton = new QPushButton(QStringLiteral("Export…"), this);
    exportButton->setObjectName(QStringLiteral("exportButton"));
    hoverLabel = new QLabel(this);
    hoverLabel->setObjectName(QStringLiteral("hoverLabel"));
    hoverLabel->setMinimumWidth(200);
    graph = new HistoryGraph(store_, this);
    graph->setObjectName(QStringLiteral("graph"));

    auto* bar = new QHBoxLayout;
    bar->addWidget(rangeCombo);
    bar->addWidget(hoverLabel, 1);
    bar->addWidget(exportButton);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(6, 6, 6, 6);
    layout->addLayout(bar);
    layout->addWidget(graph, 1);

    followTimer = new QTimer(this);
    followTimer->setInterval(5000);
    followTimer->start();

    // Every handler through the guard, as the main window binds its own.
    connect(rangeCombo, &QComboBox::currentIndexChanged, this,
            [this] { runGuarded([this] { applySpan(); }); });
    connect(exportButton, &QPushButton::clicked, this,
            [this] { runGuarded([this] { onExportClicked(); }); });
    connect(graph, &HistoryGraph::hoverChanged, this,
            [this](const QString& text) { hoverLabel->setText(text); });
    connect(&HistoryNotifier::instance(), &HistoryNotifier::appended, this,
            [this] { runGuarded([this] { follow(); }); });
    connect(followTimer, &QTimer::timeout, this, [this] { runGuarded([this] { follow(); }); });

    store_.refresh();
    applySpan();
}

HistoryWindow::Span HistoryWindow::span() const {
    return Span(rangeCombo->currentIndex());
}

void HistoryWindow::applySpan() {
    const std::int64_t now = QDateTime::currentSecsSinceEpoch();
    if (span() == Span::All) {
        const std::int64_t first = store_.empty() ? now - 3600 : store_.utcSeconds(0);
        const std::int64_t last = store_.empty() ? now : store_.utcSeconds(store_.size() - 1);
        graph->setSpan(first, std::max(now, last));
    } else {
        graph->setSpan(now - kSpanSeconds[int(span())], now);
    }
}

void HistoryWindow::follow() {
    store_.refresh();
    applySpan();
}

std::pair<std::size_t, std::size_t> HistoryWindow::shownReadings() const {
    return {store_.lowerBound(graph->spanFrom()), store_.lowerBound(graph->spanTo() + 1)};
}

bool HistoryWindow::exportShown(const QString& path) {
    const auto [first, last] = shownReadings();
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly) || file.write(store_.csv(first, last)) < 0 ||
        !file.commit()) {
        errorBox(QStringLiteral("Unable to write to ") + QDir::toNativeSeparators(path));
        return false;
    }
    addLog(QStringLiteral("[INFO] History exported to ") + QDir::toNativeSeparators(path));
    return true;
}

void HistoryWindow::onExportClicked() {
    const QString path = QFileDialog::getSaveFileName(
        this, QStringLiteral("Export history"),
        QDir::home().filePath(QStringLiteral("history.csv")), QStringLiteral("CSV files (*.csv)"));
    if (!path.isEmpty())
        exportShown(path);
}
