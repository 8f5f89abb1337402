#include "common/guard.h"
#include "common/errors.h"
#include "common/messagebox.h"

void Guarded(const std::function<void()>& handler) {
    try {
        handler();
    } catch (const ProgramError& e) {
        EscapedErrorBox(e.message());
    } catch (const std::exception& e) {
        EscapedErrorBox(QString::fromLocal8Bit(e.what()));
    }
}
