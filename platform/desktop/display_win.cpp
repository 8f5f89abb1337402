#include "platform/desktop/display.h"

bool isDisplayAvailable() {
    return true;
} // a Windows desktop always has its window station
