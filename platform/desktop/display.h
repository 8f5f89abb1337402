#pragma once

// True when the window system can be reached (or a Qt platform was chosen explicitly), so the
// program can say so plainly instead of ending inside the toolkit.
bool isDisplayAvailable();

namespace platform {
// False where the compositor alone places windows (Wayland): the program then neither centres
// nor snaps them, which would only make the toolkit warn.
bool canPlaceWindows();
} // namespace platform
