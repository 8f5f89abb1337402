#include "common/globals.h"

Count lastCount = 0;
std::int32_t requestSequence = 1;
std::int32_t requestCheck = 93;
bool uploadConfirmed = false;
QDateTime lastUploadTime;
bool credentialsCheckPending = false;
QString programVersion;
platform::IniFile* settingsFile = nullptr;

void resetProgramValues() {
    lastCount = 0;
    requestSequence = 1;
    requestCheck = 93;
    uploadConfirmed = false;
    lastUploadTime = QDateTime();
    credentialsCheckPending = false;
    programVersion.clear();
    settingsFile = nullptr;
}
