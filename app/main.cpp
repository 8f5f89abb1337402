#include "app/display.h"
#include "app/startup.h"
#include <QApplication>
#include <cstdio>

int main(int argc, char** argv) {
    if (!DisplayAvailable()) {
        std::fputs("halvex-radex needs a graphical desktop; none could be reached (DISPLAY unset "
                   "or not answering). On a headless box: xvfb-run -a halvex-radex\n",
                   stderr);
        return 1;
    }
    QApplication app(argc, argv);
    return RunProgram(app);
}
