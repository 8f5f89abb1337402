#pragma once

// The wait cursor over the program for as long as it lives: the reading cycle holds the
// user-interface thread for over a second, and the window cannot tell so otherwise. Put back
// on every way out of the scope.
class BusyCursor {
public:
    BusyCursor();
    ~BusyCursor();
    BusyCursor(const BusyCursor&) = delete;
    BusyCursor& operator=(const BusyCursor&) = delete;

private:
    bool shown_ = false;
};
