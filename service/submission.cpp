#include "service/submission.h"
#include "buildconfig.h"
#include "common/addlog.h"
#include "common/boxes.h"
#include "common/globals.h"
#include "platform/http/httpfetch.h"
#include "service/history/historyrecord.h"
#include "service/uploadoutcome.h"

QByteArray percentEncode(const QString& text) {
    static const char hex[] = "0123456789ABCDEF";
    QByteArray out;
    for (const char c : text.toLocal8Bit()) {
        const auto b = static_cast<unsigned char>(c);
        if ((b >= 'A' && b <= 'Z') || (b >= 'a' && b <= 'z') || (b >= '0' && b <= '9') ||
            b == '-' || b == '.' || b == '_' || b == '~') {
            out += c;
        } else {
            out += '%';
            out += hex[b >> 4];
            out += hex[b & 0x0f];
        }
    }
    return out;
}

QString submissionUrl(const QString& user, const QString& password, Count count) {
    return QStringLiteral("http://") + QStringLiteral(HALVEX_SERVICE_HOST) +
           QStringLiteral("/halvex.php?function=submit&user=") +
           QLatin1String(percentEncode(user)) + QStringLiteral("&password=") +
           QLatin1String(percentEncode(password)) + QStringLiteral("&unit=CPM&value=") +
           QString::number(count);
}

// The address carries the password: it is handed to the component and never logged.
void uploadCount(SubmissionLink& link, Count count) {
    if (link.fetch->isBusy()) {
        // The component would drop it: say so rather than announce an upload that never goes.
        addLog(QStringLiteral("[ERROR] CPM not uploaded: the previous upload is still running."));
        return;
    }
    addLog(QStringLiteral("[INFO] Upload started."));
    const QString user = link.userName ? link.userName() : QString();
    const QString password = link.password ? link.password() : QString();
    link.fetch->setUrl(submissionUrl(user, password, count));
    link.fetch->get();
}

// Nothing of the body reaches the log: a server may echo the query, password and all.
void onSubmissionAnswer(const QByteArray& body) {
    recordSubmissionAnswer(body);
    const QByteArray lowered = body.toLower(); // ASCII letters only
    const bool refused = lowered.contains("incorrect");
    const bool confirmed = lowered.contains("ok<br>");
    if (refused) {
        addLog(QStringLiteral("[ERROR] Halvex refused the user name or password."));
        errorBox(QStringLiteral("User name or Password are incorrect !"));
        uploadConfirmed = false;
    }
    if (confirmed) {
        addLog(QStringLiteral("[INFO] CPM upload OK."));
        lastUploadTime = QDateTime::currentDateTime();
        uploadConfirmed = true;
        if (credentialsCheckPending) {
            credentialsCheckPending = false;
            informationBox(QStringLiteral("Connection to halvex is correctly configured."));
        }
    }
    if (!refused && !confirmed)
        addLog(QStringLiteral("[ERROR] Unexpected answer from halvex."));
    // One outcome per answer, the one uploadConfirmed ends with.
    reportUploadOutcome(confirmed ? UploadOutcome::SubmissionConfirmed
                        : refused ? UploadOutcome::SubmissionRefused
                                  : UploadOutcome::SubmissionFailed);
}

void onSubmissionFailed() {
    recordSubmissionFailure();
    addLog(QStringLiteral("[ERROR] Uploading of info to halvex failed!"));
    reportUploadOutcome(UploadOutcome::SubmissionFailed);
}

void submitForCredentialsCheck(SubmissionLink& link, Count count) {
    credentialsCheckPending = true;
    uploadCount(link, count);
}
