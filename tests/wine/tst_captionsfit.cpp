// Every caption of the main window, the period dialog and the tray menu fits its control, in
// the faces wine's stand-ins give for the ones the program names, and in a prefix with only the
// fallback face; and the prefix offers no other face of the host's.
#include "tests/ui/uifixture.h"
#include "ui/perioddialog.h"
#include "ui/statusline.h"
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QFontDatabase>
#include <QLabel>
#include <QMenu>
#include <QScrollBar>
#include <QStyle>
#include <QStyleOptionButton>
#include <QTabBar>
#include <QTabWidget>
#include <QToolButton>
#include <QtTest>

namespace {

const QString kFallback = QStringLiteral("DejaVu Sans");

struct Caption {
    QString where;
    QString text;
    QFont font;
    int room; // pixels the control leaves for the text
};

int labelRoom(const QLabel* label) {
    return label->contentsRect().width() - 2 * label->margin();
}

int checkBoxRoom(const QCheckBox* box) {
    QStyleOptionButton option;
    option.initFrom(box);
    return box->style()->subElementRect(QStyle::SE_CheckBoxContents, &option, box).width();
}

QList<Caption> windowCaptions(MainWindow& form) {
    QList<Caption> all;
    const auto panel = [&](QLabel* label, const QString& text) {
        all << Caption{label->objectName() + QStringLiteral(" \"") + text + QLatin1Char('"'), text,
                       label->font(), labelRoom(label)};
    };
    panel(form.countPanel, QStringLiteral("N/A"));
    panel(form.countPanel, QStringLiteral("88888"));
    panel(form.countUnitPanel, QStringLiteral("CPM"));
    const QDateTime t = QDateTime::currentDateTime();
    panel(form.lastUpdatePanel, lastUpdateText(false, t, t));
    panel(form.lastUpdatePanel, lastUpdateText(true, t, t.addSecs(999)));
    for (QCheckBox* box : {form.uploadSwitch, form.autostartSwitch})
        all << Caption{box->objectName(), box->text(), box->font(), checkBoxRoom(box)};
    // The labels size themselves: what counts is the room up to the next control.
    all << Caption{form.portLabel->objectName(), form.portLabel->text(), form.portLabel->font(),
                   form.portCombo->x() - form.portLabel->x()};
    all << Caption{form.connectionLabel->objectName(), form.connectionLabel->text(),
                   form.connectionLabel->font(),
                   form.settingsPage->width() - form.connectionLabel->x()};
    all << Caption{form.periodLabel->objectName(), QStringLiteral("every 600 s"),
                   form.periodLabel->font(), form.periodLabel->width()};
    for (const char* name : {"alarmsButton", "dosimeterButton"}) {
        const auto* button = form.findChild<QToolButton*>(QLatin1String(name));
        all << Caption{button->objectName(), button->text(), button->font(), button->width() - 6};
    }
    for (int i = 0; i < form.tabs->count(); ++i)
        all << Caption{QStringLiteral("tab ") + form.tabs->tabText(i), form.tabs->tabText(i),
                       form.tabs->tabBar()->font(), form.tabs->tabBar()->tabRect(i).width()};
    form.trayMenu->ensurePolished();
    const QSize menuSize = form.trayMenu->sizeHint();
    for (QAction* action : form.trayMenu->actions()) {
        if (action->isSeparator())
            continue;
        // The icon's column and the margins are the menu's own; the text gets the rest.
        const QRect place = form.trayMenu->actionGeometry(action);
        const int iconColumn = form.trayMenu->style()->pixelMetric(QStyle::PM_SmallIconSize) + 8;
        all << Caption{QStringLiteral("menu ") + action->text(), action->text(),
                       form.trayMenu->font(),
                       std::min(place.width(), menuSize.width()) - iconColumn};
    }
    return all;
}

} // namespace

class TestCaptionsFit : public QObject {
    Q_OBJECT
private slots:
    // The prefix's faces: wine's own (fonts-wine) and the one fallback, nothing of the host's.
    void prefixHasNoHostFaces() {
        const bool fallbackOnly = qEnvironmentVariableIsSet("HALVEX_CAPTIONS_FACE");
        const QSet<QString> wine{
            QStringLiteral("Courier"), QStringLiteral("FixedSys"), QStringLiteral("Fixedsys"),
            QStringLiteral("MS Sans Serif"), QStringLiteral("Marlett"),
            QStringLiteral("Small Fonts"), QStringLiteral("Symbol"), QStringLiteral("System"),
            QStringLiteral("Tahoma"), QStringLiteral("Webdings"), QStringLiteral("Wingdings"),
            QStringLiteral("Modern"), QStringLiteral("Roman"), QStringLiteral("Script"), kFallback,
            // Qt's names for the system's dialog face
            QStringLiteral("MS Shell Dlg"), QStringLiteral("MS Shell Dlg 2")};
        const QStringList families = QFontDatabase::families();
        QVERIFY2(fallbackOnly != families.contains(QStringLiteral("Tahoma")),
                 qPrintable(QGuiApplication::platformName() + QStringLiteral(": ") +
                            families.join(", ")));
        QVERIFY2(families.contains(kFallback), qPrintable(families.join(", ")));
        QStringList strangers;
        for (const QString& family : families)
            if (!wine.contains(family) && !family.startsWith(QLatin1Char('@')))
                strangers << family;
        QVERIFY2(strangers.isEmpty(), qPrintable(strangers.join(", ")));
    }

    // The faces the prefix has decide what the program gets: wine's stand-ins, or with
    // HALVEX_CAPTIONS_FACE set, a prefix with the fallback face alone.
    void captionsFit() {
        const QString face = qEnvironmentVariableIsSet("HALVEX_CAPTIONS_FACE")
                                 ? qEnvironmentVariable("HALVEX_CAPTIONS_FACE")
                                 : QStringLiteral("Tahoma");
        SettingsFolder folder;
        auto form = makeWindow(folder);
        form->show(); // headless: never exposed, but laid out and polished as on a screen
        QCOMPARE(QFontInfo(form->countPanel->font()).family(), face);
        QCOMPARE(QFontInfo(form->uploadSwitch->font()).family(), face);
        QList<Caption> captions = windowCaptions(*form);
        // The credit line narrows its face to fit at the start, in whatever face it got.
        captions << Caption{QStringLiteral("creditLabel"), form->creditLabel->text(),
                            form->creditLabel->font(), form->creditLabel->width()};
        PeriodDialog dialog(form->settings(), form.get());
        dialog.show();
        dialog.periodSlider->setValue(dialog.periodSlider->maximum());
        captions << Caption{QStringLiteral("periodPanel"), dialog.periodPanel->text(),
                            dialog.periodPanel->font(), labelRoom(dialog.periodPanel)};
        QStringList clipped;
        for (const Caption& c : captions) {
            const int width = QFontMetrics(c.font).horizontalAdvance(c.text);
            if (width > c.room)
                clipped << QStringLiteral("%1: %2 px in %3 (%4)")
                               .arg(c.where)
                               .arg(width)
                               .arg(c.room)
                               .arg(QFontInfo(c.font).family());
        }
        QVERIFY2(clipped.isEmpty(), qPrintable(clipped.join(QStringLiteral("; "))));
    }
};

// The Windows platform plugin, whatever the prefix's QT_QPA_PLATFORM says: its fonts come from
// GDI as the program's do, while the offscreen plugin knows no faces at all under wine.
int main(int argc, char** argv) {
    std::vector<char*> args(argv, argv + argc);
    char platform[] = "-platform";
    char windows[] = "windows";
    args.insert(args.begin() + 1, {platform, windows});
    int count = int(args.size());
    QApplication app(count, args.data());
    TestCaptionsFit test;
    return QTest::qExec(&test, count, args.data());
}
#include "tst_captionsfit.moc"
