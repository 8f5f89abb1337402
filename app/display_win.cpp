#include "app/display.h"

bool DisplayAvailable() {
    return true;
} // a Windows desktop always has its window station
