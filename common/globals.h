#pragma once
#include "common/types.h"
#include <QDateTime>
#include <QString>

namespace platform {
class IniFile;
}

// Program-wide values. Touched only on the user-interface thread, so no locks.
extern Count lastCount;              // last count the reading cycle could convert
extern std::int32_t requestSequence; // running numbers of the device request headers
extern std::int32_t requestCheck;
extern bool uploadConfirmed;            // an upload was confirmed and not since refused
extern QDateTime lastUploadTime;        // local time of the last confirmed upload
extern bool credentialsCheckPending;    // a credentials check awaits its confirmation
extern QString programVersion;          // set when the main window is created
extern platform::IniFile* settingsFile; // the settings file object, owned by the main window

inline constexpr const char* kApplicationTitle = "Halvex - Radex ONE";
inline constexpr const char* kVersionText = "v1.02";

// Puts every value back to its start state (tests run several "program starts" in one process).
void resetProgramValues();
