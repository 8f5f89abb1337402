#include "common/handlerguard.h"
#include "common/boxes.h"
#include "common/errors.h"

void runGuarded(const std::function<void()>& handler) {
    try {
        handler();
    } catch (const ProgramError& e) {
        escapedErrorBox(e.message());
    } catch (const std::exception& e) {
        escapedErrorBox(QString::fromLocal8Bit(e.what()));
    }
}
