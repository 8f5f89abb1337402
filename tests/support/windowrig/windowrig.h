#pragma once
// A main window on a test's settings file, port list and log folder, and its controls found by
// their object names: the window keeps its widgets and the objects it makes to itself.
#include "ui/mainwindow.h"
#include <QByteArray>
#include <QObject>
#include <QString>
#include <memory>
#include <string>
#include <vector>

namespace windowrig {
// Stops the test at once, naming what is missing, rather than crashing on a null pointer later.
[[noreturn]] void missing(const char* type, const char* name);
} // namespace windowrig

// The descendant of owner of that type and object name; the test ends when there is none.
template <typename T> T* findControl(const QObject& owner, const char* name) {
    T* found = owner.findChild<T*>(QString::fromLatin1(name));
    if (!found)
        windowrig::missing(T::staticMetaObject.className(), name);
    return found;
}

class WindowRig {
public:
    WindowRig() = default; // no window yet
    explicit WindowRig(const QString& settingsPath,
                       std::vector<std::string> ports = {"COM1", "COM3"},
                       const QString& logFolder = QString());
    WindowRig(WindowRig&&) noexcept = default;
    WindowRig& operator=(WindowRig&&) noexcept = default;
    ~WindowRig();

    MainWindow* get() const { return window_.get(); }
    MainWindow* operator->() const { return window_.get(); }
    MainWindow& operator*() const { return *window_; }
    explicit operator bool() const { return bool(window_); }
    void reset() { window_.reset(); } // closes the serial port, removes the tray icon

    template <typename T> T* find(const char* name) const { return findControl<T>(*window_, name); }

private:
    std::unique_ptr<MainWindow> window_;
};
