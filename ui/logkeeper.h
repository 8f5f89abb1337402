#pragma once
#include "platform/logfile/logfile.h"
#include <QObject>
#include <QPointer>
#include <QRect>
#include <QString>

class QLabel;
class QPushButton;
class QWidget;
class LogView;

// The log as the desktop program keeps it: every line into the files of the log folder, the
// newest of them in the Log tab's view, and that view in a resizable window of its own on
// demand (the same view moves there, so the lines, the cursor and what was typed go along and
// are held once).
class LogKeeper : public QObject {
    Q_OBJECT
public:
    // The view's bound: with the program's lines (about 80 bytes each in the view's store)
    // this is about 5 MB, and the bytes bound below caps it whatever the lines are.
    static constexpr qsizetype kViewLines = 60000;
    static constexpr size_t kViewBytes = 6 * 1024 * 1024;

    // view lives on page; folder empty: the state folder.
    LogKeeper(LogView* view, QWidget* page, const QString& folder);
    ~LogKeeper() override;

    void take(const QString& line); // to the file, then to the view
    void openWindow();
    void openFolder() const;

    QString folder() const { return file_.folder(); }
    QWidget* window() const { return window_; } // null until first opened
    QPushButton* openFolderButton() const { return openFolderButton_; }
    QLabel* movedNote() const { return movedNote_; } // shown in the tab while the view is away

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void returnView();

    LogView* view_;
    QWidget* page_;
    platform::LogFile file_;
    QRect inPage_;
    QPointer<QWidget> window_;
    QPushButton* openFolderButton_ = nullptr;
    QLabel* movedNote_ = nullptr;
};
