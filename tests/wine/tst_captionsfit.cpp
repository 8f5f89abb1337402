// Every caption of the main window, the period dialog and the tray menu fits its control, in
// the faces wine's stand-ins give for the ones the program names, and in a prefix with only the
// fallback face; and the prefix offers no other face of the host's.
#include "buildconfig.h"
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
    panel(findControl<QLabel>(form, "countPanel"), QStringLiteral("N/A"));
    panel(findControl<QLabel>(form, "countPanel"), QStringLiteral("88888"));
    panel(findControl<QLabel>(form, "countUnitPanel"), QStringLiteral("CPM"));
    const QDateTime t = QDateTime::currentDateTime();
    panel(findControl<QLabel>(form, "lastUpdatePanel"), lastUpdateText(false, t, t));
    panel(findControl<QLabel>(form, "lastUpdatePanel"), lastUpdateText(true, t, t.addSecs(999)));
    for (QCheckBox* box : {findControl<QCheckBox>(form, "uploadSwitch"),
                           findControl<QCheckBox>(form, "autostartSwitch")})
        all << Caption{box->objectName(), box->text(), box->font(), checkBoxRoom(box)};
    // The labels size themselves: what counts is the room up to the next control.
    all << Caption{findControl<QLabel>(form, "portLabel")->objectName(),
                   findControl<QLabel>(form, "portLabel")->text(),
                   findControl<QLabel>(form, "portLabel")->font(),
                   findControl<QComboBox>(form, "portCombo")->x() -
                       findControl<QLabel>(form, "portLabel")->x()};
    all << Caption{findControl<QLabel>(form, "connectionLabel")->objectName(),
                   findControl<QLabel>(form, "connectionLabel")->text(),
                   findControl<QLabel>(form, "connectionLabel")->font(),
                   findControl<QWidget>(form, "settingsPage")->width() -
                       findControl<QLabel>(form, "connectionLabel")->x()};
    all << Caption{findControl<QLabel>(form, "periodLabel")->objectName(),
                   QStringLiteral("every 600 s"), findControl<QLabel>(form, "periodLabel")->font(),
                   findControl<QLabel>(form, "periodLabel")->width()};
    all << Caption{findControl<QToolButton>(form, "alarmsButton")->objectName(),
                   findControl<QToolButton>(form, "alarmsButton")->text(),
                   findControl<QToolButton>(form, "alarmsButton")->font(),
                   findControl<QToolButton>(form, "alarmsButton")->width() - 6};
    all << Caption{findControl<QToolButton>(form, "dosimeterButton")->objectName(),
                   findControl<QToolButton>(form, "dosimeterButton")->text(),
                   findControl<QToolButton>(form, "dosimeterButton")->font(),
                   findControl<QToolButton>(form, "dosimeterButton")->width() - 6};
    // "Integrations…" is there where the build has MQTT and metrics (not this one, today).
    if (auto* b = form.findChild<QToolButton*>(QStringLiteral("integrationsButton")))
        all << Caption{b->objectName(), b->text(), b->font(), b->width() - 6};
    for (int i = 0; i < findControl<QTabWidget>(form, "tabs")->count(); ++i)
        all << Caption{QStringLiteral("tab ") + findControl<QTabWidget>(form, "tabs")->tabText(i),
                       findControl<QTabWidget>(form, "tabs")->tabText(i),
                       findControl<QTabWidget>(form, "tabs")->tabBar()->font(),
                       findControl<QTabWidget>(form, "tabs")->tabBar()->tabRect(i).width()};
    findControl<QMenu>(form, "trayMenu")->ensurePolished();
    const QSize menuSize = findControl<QMenu>(form, "trayMenu")->sizeHint();
    for (QAction* action : findControl<QMenu>(form, "trayMenu")->actions()) {
        if (action->isSeparator())
            continue;
        // The icon's column and the margins are the menu's own; the text gets the rest.
        const QRect place = findControl<QMenu>(form, "trayMenu")->actionGeometry(action);
        const int iconColumn =
            findControl<QMenu>(form, "trayMenu")->style()->pixelMetric(QStyle::PM_SmallIconSize) +
            8;
        all << Caption{QStringLiteral("menu ") + action->text(), action->text(),
                       findControl<QMenu>(form, "trayMenu")->font(),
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
        auto form = WindowRig(folder.path());
        form->show(); // headless: never exposed, but laid out and polished as on a screen
        QCOMPARE(QFontInfo(form.find<QLabel>("countPanel")->font()).family(), face);
        QCOMPARE(QFontInfo(form.find<QCheckBox>("uploadSwitch")->font()).family(), face);
        QCOMPARE(form->findChild<QToolButton*>(QStringLiteral("integrationsButton")) != nullptr,
                 bool(HALVEX_INTEGRATIONS));
        QList<Caption> captions = windowCaptions(*form);
        // The credit line narrows its face to fit at the start, in whatever face it got.
        captions << Caption{QStringLiteral("creditLabel"), form.find<QLabel>("creditLabel")->text(),
                            form.find<QLabel>("creditLabel")->font(),
                            form.find<QLabel>("creditLabel")->width()};
        PeriodDialog dialog(form->settings(), form.get());
        dialog.show();
        findControl<QScrollBar>(dialog, "periodSlider")
            ->setValue(findControl<QScrollBar>(dialog, "periodSlider")->maximum());
        captions << Caption{QStringLiteral("periodPanel"),
                            findControl<QLabel>(dialog, "periodPanel")->text(),
                            findControl<QLabel>(dialog, "periodPanel")->font(),
                            labelRoom(findControl<QLabel>(dialog, "periodPanel"))};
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
