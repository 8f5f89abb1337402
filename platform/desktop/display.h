#pragma once

// True when the window system can be reached (or a Qt platform was chosen explicitly), so the
// program can say so plainly instead of ending inside the toolkit.
bool isDisplayAvailable();
