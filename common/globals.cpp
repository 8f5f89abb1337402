#include "common/globals.h"

Count CPM = 0;
std::int32_t SeqNo = 1;
std::int32_t CheckNo = 93;
bool Uploaded = false;
QDateTime LastUpload;
bool CredCheck = false;
QString Version;
platform::IniFile* IniFile = nullptr;

void ResetProgramValues() {
    CPM = 0;
    SeqNo = 1;
    CheckNo = 93;
    Uploaded = false;
    LastUpload = QDateTime();
    CredCheck = false;
    Version.clear();
    IniFile = nullptr;
}
