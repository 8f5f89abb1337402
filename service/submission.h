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
    platform::HttpFetch* fetch = nullptr;
    std::function<QString()> userName; // userEdit's text
    std::function<QString()> password; // passwordEdit's text
};

void uploadCount(SubmissionLink& link, Count count);
void onSubmissionAnswer(const QByteArray& body);
void onSubmissionFailed();
// The credentials check's submission of a reading made for it: marks the check as awaiting its
// confirmation, then submits the count.
void submitForCredentialsCheck(SubmissionLink& link, Count count);

// Letters, digits and "-._~" stay; every other byte of the text's encoding becomes %XX.
QByteArray percentEncode(const QString& text);
// "http://<service host>/halvex.php?function=submit&user=..&password=..&unit=CPM&value=.."
QString submissionUrl(const QString& user, const QString& password, Count count);
