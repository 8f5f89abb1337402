#pragma once
#include <QDialog>
#include <QPoint>
#include <QRect>
#include <QSize>

class QLabel;
class QScrollBar;
class Settings;

// The submission period dialog: a slider from 30 to 600 seconds whose position is stored as
// interval whenever the user closes the dialog (its close button, Enter or Escape); the window
// then has the uploader take it at once.
class PeriodDialog : public QDialog {
    Q_OBJECT
public:
    explicit PeriodDialog(Settings& settings, QWidget* parent = nullptr);

    Settings& settings() const { return settings_; }

    // The slider at the period the file holds for the dialog.
    void showStoredPeriod();
    // Before each opening: the first one is centred on the main window, later ones stay where
    // the dialog was last.
    void placeForOpening(const QWidget& mainWindow);
    // Left = main left + (main width - dialog width) / 2, top likewise; outer sizes, each at
    // least 0.
    static QPoint centredOn(const QRect& mainFrame, const QSize& dialogFrame);

protected:
    void closeEvent(QCloseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void showEvent(QShowEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private slots:
    // Runs on every real change of the position.
    void onPeriodSliderChanged();

private:
    // Stores the position as interval; false (after the error box) when the file refused it.
    bool storePeriod();

    QLabel* periodPanel = nullptr;      // "N sec."
    QScrollBar* periodSlider = nullptr; // the slider
    Settings& settings_;
    bool placed_ = false;
    bool quitting_ = false;
};

// "Set submission period": sets the slider from the stored interval (default 60, clamped) and
// shows the dialog modally; the dialog stores the period itself.
void onPeriodButtonClicked(PeriodDialog& dialog, const QWidget& mainWindow);
