#include "ui/logkeeper.h"
#include "common/addlog.h"
#include "common/handlerguard.h"
#include "common/program.h"
#include "platform/shellopen/shellopen.h"
#include "ui/logview/logview.h"
#include <QAction>
#include <QCloseEvent>
#include <QDir>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QUrl>
#include <QVBoxLayout>

LogKeeper::LogKeeper(LogView* view, QWidget* page, const QString& folder)
    : QObject(page), view_(view), page_(page),
      file_(folder.isEmpty() ? platform::stateFolder() : folder) {
    view_->setLineLimit(kViewLines, kViewBytes,
                        QStringLiteral("Older lines are in the log files in ") +
                            QDir::toNativeSeparators(file_.folder()));
    movedNote_ = new QLabel(QStringLiteral("The log is open in its own window."), page_);
    movedNote_->setObjectName(QStringLiteral("movedNote"));
    movedNote_->setAlignment(Qt::AlignCenter);
    movedNote_->setWordWrap(true);
    movedNote_->hide();
    auto* inWindow = new QAction(QStringLiteral("Show in a window"), this);
    inWindow->setObjectName(QStringLiteral("logWindowAction"));
    connect(inWindow, &QAction::triggered, this, [this] { runGuarded([this] { openWindow(); }); });
    auto* folderAction = new QAction(QStringLiteral("Open log folder"), this);
    folderAction->setObjectName(QStringLiteral("logFolderAction"));
    connect(folderAction, &QAction::triggered, this,
            [this] { runGuarded([this] { openFolder(); }); });
    view_->addMenuAction(inWindow);
    view_->addMenuAction(folderAction);
}

// A window still open at the end takes the view down with it.
LogKeeper::~LogKeeper() = default;

void LogKeeper::take(const QString& line) {
    const QString failure = file_.append(line);
    view_->appendLine(line);
    if (!failure.isEmpty())
        view_->appendLine(logTimestamp(QDateTime::currentDateTime()) +
                          QStringLiteral(" | [ERROR] The log file cannot be written (") + failure +
                          QStringLiteral("); the log goes on here only"));
}

void LogKeeper::openWindow() {
    if (!window_) {
        // A child of the main window: the skin and the program's end reach it as well.
        window_ = new QWidget(page_->window(), Qt::Window);
        window_->setObjectName(QStringLiteral("logWindow"));
        window_->setWindowTitle(QStringLiteral("Log - ") + QString::fromLatin1(kApplicationTitle));
        window_->setAttribute(Qt::WA_DeleteOnClose);
        auto* layout = new QVBoxLayout(window_);
        layout->setContentsMargins(4, 4, 4, 4);
        auto* buttons = new QHBoxLayout;
        openFolderButton_ = new QPushButton(QStringLiteral("Open log folder"), window_);
        openFolderButton_->setObjectName(QStringLiteral("openFolderButton"));
        connect(openFolderButton_, &QPushButton::clicked, this,
                [this] { runGuarded([this] { openFolder(); }); });
        buttons->addStretch();
        buttons->addWidget(openFolderButton_);
        layout->addLayout(buttons);
        window_->installEventFilter(this);
        inPage_ = view_->geometry();
        static_cast<QVBoxLayout*>(window_->layout())->insertWidget(0, view_, 1);
        view_->show();
        movedNote_->setGeometry(page_->rect());
        movedNote_->show();
        window_->resize(760, 420);
    }
    window_->show();
    window_->raise();
    window_->activateWindow();
    view_->setFocus();
}

void LogKeeper::returnView() {
    window_->removeEventFilter(this);
    view_->setParent(page_);
    view_->setGeometry(inPage_);
    view_->show();
    movedNote_->hide();
    openFolderButton_ = nullptr; // goes with the window
}

void LogKeeper::openFolder() const {
    QDir().mkpath(file_.folder()); // nothing may have been written yet
    platform::shellOpen(QUrl::fromLocalFile(file_.folder()).toString());
}

bool LogKeeper::eventFilter(QObject* watched, QEvent* event) {
    if (watched == window_ && event->type() == QEvent::Close)
        returnView(); // before the window and its children go
    return QObject::eventFilter(watched, event);
}
