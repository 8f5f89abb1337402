#pragma once
#include "common/types.h"
#include <QByteArray>
#include <QString>
#include <functional>

namespace platform {
class HttpFetch;
}

// What a submission uses of the main window.
struct SubmissionLink {
    platform::HttpFetch* http = nullptr;
    std::function<QString()> userName; // sEdit1's text
    std::function<QString()> password; // sEdit2's text
};

void UploadCPM(SubmissionLink& link, Count count);
void httpDoneString(const QByteArray& body);
void httpError();
void sSpeedButton2Click(SubmissionLink& link); // the credentials check

// Letters, digits and "-._~" stay; every other byte of the text's encoding becomes %XX.
QByteArray PercentEncode(const QString& text);
// "http://<service host>/halvex.php?function=submit&user=..&password=..&unit=CPM&value=.."
QString SubmissionUrl(const QString& user, const QString& password, Count count);
