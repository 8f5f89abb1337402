#pragma once
#include <functional>

// Qt cannot carry an exception through its event loop, so every handler and timer tick is
// bound through this where the window binds it: an error that escapes ends the handler and is
// shown in the escaped-error box, and the program goes on with the next event.
void runGuarded(const std::function<void()>& handler);
