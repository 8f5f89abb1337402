#include "app/startup.h"
#include "platform/desktop/display.h"
#include <QApplication>
#include <cstdio>

int main(int argc, char** argv) {
    if (!isDisplayAvailable()) {
        std::fputs("halvex-radex needs a graphical desktop; none could be reached (DISPLAY unset "
                   "or not answering). On a headless box: xvfb-run -a halvex-radex\n",
                   stderr);
        return 1;
    }
    QApplication app(argc, argv);
    return runProgram(app);
}
