#pragma once
// What the window tests share: a settings file in a temporary folder, a recorder that answers
// the message boxes, and a way to lose write permission that also holds for root. The window
// itself comes from the rig (WindowRig, findControl).
#include "common/boxes.h"
#include "common/program.h"
#include "platform/secrets/keyholder.h"
#include "platform/timer/timer.h"
#include "tests/support/boxrecorder.h"
#include "tests/support/windowrig/windowrig.h"
#include <QByteArray>
#include <QFile>
#include <QList>
#include <QTemporaryDir>
#include <memory>
#include <optional>
#ifdef Q_OS_WIN
#include <windows.h>
#else
#include "tests/support/ordinaryuser.h"
#include <sys/stat.h>
#include <unistd.h>
#endif

struct SettingsFolder {
    QTemporaryDir dir;
    QString path() const { return dir.filePath(QStringLiteral("config.cfg")); }

    SettingsFolder() {
#ifndef Q_OS_WIN // Windows protects the password with the user's own key
        // Keys for the protected password stay inside the test's folder.
        platform::KeyHolderSetup setup;
        setup.holders = platform::KeyHolders::KeyFileOnly;
        setup.keyFileFolder = dir.filePath(QStringLiteral("keys")).toStdString();
        platform::setKeyHolderSetup(setup);
#endif
    }
    void put(const QByteArray& bytes) const {
        QFile file(path());
        if (file.open(QIODevice::WriteOnly | QIODevice::Truncate))
            file.write(bytes);
    }
    std::optional<QByteArray> bytes() const {
        QFile file(path());
        if (!file.open(QIODevice::ReadOnly))
            return std::nullopt;
        return file.readAll();
    }
    // The value of a key of section MAIN as the file holds it, by a plain reading of the text.
    std::optional<QByteArray> value(const QByteArray& key) const {
        const auto text = bytes();
        if (!text)
            return std::nullopt;
        for (QByteArray line : text->split('\n')) {
            line = line.trimmed();
            if (line.startsWith(key + '='))
                return line.mid(key.size() + 1);
        }
        return std::nullopt;
    }
};

#ifdef Q_OS_WIN
// The file read-only and held open by "another program" that lets others only read it, as an
// editor or a virus scanner may: it can be neither written nor replaced. (Wine, run as root,
// ignores the read-only mark alone; it does keep to the sharing rules.) Active only when a
// write is then refused.
class WithoutWriteRights {
public:
    explicit WithoutWriteRights(const SettingsFolder& folder)
        : file_(folder.path().toStdWString()) {
        SetFileAttributesW(file_.c_str(), FILE_ATTRIBUTE_READONLY);
        holder_ = CreateFileW(file_.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                              0, nullptr);
        const HANDLE h = CreateFileW(file_.c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr,
                                     OPEN_EXISTING, 0, nullptr);
        dropped_ = holder_ != INVALID_HANDLE_VALUE && h == INVALID_HANDLE_VALUE;
        if (h != INVALID_HANDLE_VALUE)
            CloseHandle(h);
    }
    ~WithoutWriteRights() {
        if (holder_ != INVALID_HANDLE_VALUE)
            CloseHandle(holder_);
        SetFileAttributesW(file_.c_str(), FILE_ATTRIBUTE_NORMAL);
    }
    bool active() const { return dropped_; }

private:
    bool dropped_ = false;
    HANDLE holder_ = INVALID_HANDLE_VALUE;
    std::wstring file_;
};
#else
// Runs the enclosed steps with the file rights of `nobody` (effective ids only, so the test
// can come back). The folder and the file stay readable and cannot be written.
class WithoutWriteRights {
public:
    explicit WithoutWriteRights(const SettingsFolder& folder) {
        const QByteArray dir = QFile::encodeName(folder.dir.path());
        const QByteArray file = QFile::encodeName(folder.path());
        ::chmod(dir.constData(), 0555);
        ::chmod(file.constData(), 0444);
        user_.emplace();
        dir_ = dir;
        file_ = file;
    }
    ~WithoutWriteRights() {
        user_.reset();
        ::chmod(dir_.constData(), 0700);
        ::chmod(file_.constData(), 0644);
    }
    bool active() const { return user_->active(); }

private:
    std::optional<AsOrdinaryUser> user_;
    QByteArray dir_;
    QByteArray file_;
};
#endif
