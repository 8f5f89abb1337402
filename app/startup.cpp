#include "app/startup.h"
#include "common/globals.h"
#include "platform/skin.h"
#include "ui/perioddialog.h"
#include <QApplication>
#include <QTimer>
#include <memory>

int RunProgram(QApplication& app, const StartOptions& options) {
    // The title is the application name only: a display name would be appended to the title
    // of every box ("Error - ...").
    QCoreApplication::setApplicationName(QString::fromLatin1(kApplicationTitle));
    // Only Quit or closing the main window ends the program, not the last box closing while
    // the window sits in the tray.
    app.setQuitOnLastWindowClosed(false);
    platform::ApplySkin(app);
    app.setWindowIcon(platform::ProgramIcon());

    auto form1 = std::make_unique<TForm1>(options.form);
    Form1 = form1.get();
    // Owned by the main window, and modal to it alone: the tray icon keeps taking clicks
    // (Quit) while the dialog is open.
    Form2 = new TForm2(Form1);

    Form1->show();
    if (options.whenShown)
        QTimer::singleShot(0, &app, options.whenShown);
    const int rc = app.exec();

    if (options.beforeTeardown)
        options.beforeTeardown();
    delete Form2;
    Form2 = nullptr;
    form1.reset(); // removes the tray icon, closes the serial port
    Form1 = nullptr;
    return rc;
}
