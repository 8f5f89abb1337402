// Starting with the session on Windows, from the real window: the "Start with the session" box
// writes the Run value of the test's prefix for this very program and removes it again, and
// shows a value someone else left for another copy as off. The Windows build only (tests/wine).
#include "../ui/uifixture.h"
#include "platform/autostart/autostart.h"
#include <QCheckBox>
#include <QCoreApplication>
#include <QDir>
#include <QTabWidget>
#include <QTest>
#include <windows.h>

namespace {

constexpr wchar_t kRun[] = L"Software\\Microsoft\\Windows\\CurrentVersion\\Run";
constexpr wchar_t kName[] = L"Halvex - Radex ONE";

// The Run value as the registry holds it; null when there is none.
QString runValue(DWORD* type = nullptr) {
    HKEY key = nullptr;
    if (RegOpenKeyExW(HKEY_CURRENT_USER, kRun, 0, KEY_QUERY_VALUE, &key) != ERROR_SUCCESS)
        return {};
    wchar_t data[2048] = {};
    DWORD bytes = sizeof data - sizeof(wchar_t);
    DWORD kind = 0;
    const LONG rc =
        RegQueryValueExW(key, kName, nullptr, &kind, reinterpret_cast<BYTE*>(data), &bytes);
    RegCloseKey(key);
    if (rc != ERROR_SUCCESS)
        return {};
    if (type)
        *type = kind;
    return QString::fromWCharArray(data);
}

void putRunValue(const QString& command) {
    HKEY key = nullptr;
    QVERIFY(RegCreateKeyExW(HKEY_CURRENT_USER, kRun, 0, nullptr, 0, KEY_SET_VALUE, nullptr, &key,
                            nullptr) == ERROR_SUCCESS);
    const std::wstring data = command.toStdWString();
    QVERIFY(RegSetValueExW(key, kName, 0, REG_SZ, reinterpret_cast<const BYTE*>(data.c_str()),
                           DWORD((data.size() + 1) * sizeof(wchar_t))) == ERROR_SUCCESS);
    RegCloseKey(key);
}

} // namespace

class TestAutostartWin : public QObject {
    Q_OBJECT
private slots:
    void init() {
        RegDeleteKeyValueW(HKEY_CURRENT_USER, kRun, kName); // the prefix is shared by the tests
    }
    void cleanup() { RegDeleteKeyValueW(HKEY_CURRENT_USER, kRun, kName); }

    void clicksWriteAndRemoveTheRunValue() {
        SettingsFolder folder;
        auto form = WindowRig(folder.path());
        form->show();
        form.find<QTabWidget>("tabs")->setCurrentWidget(form.find<QWidget>("settingsPage"));
        QVERIFY(!form.find<QCheckBox>("autostartSwitch")->isChecked());

        QTest::mouseClick(form.find<QCheckBox>("autostartSwitch"), Qt::LeftButton);
        QVERIFY(form.find<QCheckBox>("autostartSwitch")->isChecked());
        DWORD type = 0;
        const QString program = QDir::toNativeSeparators(QCoreApplication::applicationFilePath());
        QCOMPARE(runValue(&type), QLatin1Char('"') + program + QStringLiteral("\" --autostart"));
        QCOMPARE(type, DWORD(REG_SZ));

        QTest::mouseClick(form.find<QCheckBox>("autostartSwitch"), Qt::LeftButton);
        QVERIFY(!form.find<QCheckBox>("autostartSwitch")->isChecked());
        QVERIFY(runValue().isNull());
    }

    void anotherCopysValueShowsOff() {
        putRunValue(QStringLiteral("\"C:\\Old Place\\halvex-radex.exe\" --autostart"));
        SettingsFolder folder;
        auto form = WindowRig(folder.path());
        QVERIFY(!form.find<QCheckBox>("autostartSwitch")->isChecked());
        // Ticking it makes the value start this program.
        QTest::mouseClick(form.find<QCheckBox>("autostartSwitch"), Qt::LeftButton);
        QVERIFY(form.find<QCheckBox>("autostartSwitch")->isChecked());
        QVERIFY(runValue().startsWith(
            QLatin1Char('"') + QDir::toNativeSeparators(QCoreApplication::applicationFilePath())));
    }
};

QTEST_MAIN(TestAutostartWin)
#include "tst_autostart_win.moc"
