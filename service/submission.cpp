#include "service/submission.h"
#include "buildconfig.h"
#include "common/addlog.h"
#include "common/boxes.h"
#include "common/globals.h"
#include "platform/http/httpfetch.h"
#include "service/history/historyrecord.h"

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
    addLog(QStringLiteral("[INFO] Upload started."));
    const QString user = link.userName ? link.userName() : QString();
    const QString password = link.password ? link.password() : QString();
    link.fetch->setUrl(submissionUrl(user, password, count));
    link.fetch->get(); // dropped without a word while the previous one is in flight
}

void onSubmissionAnswer(const QByteArray& body) {
    recordSubmissionAnswer(body);
    const QByteArray lowered = body.toLower(); // ASCII letters only
    if (lowered.contains("incorrect")) {
        errorBox(QStringLiteral("User name or Password are incorrect !"));
        uploadConfirmed = false;
    }
    if (lowered.contains("ok<br>")) {
        addLog(QStringLiteral("[INFO] CPM upload OK."));
        lastUploadTime = QDateTime::currentDateTime();
        uploadConfirmed = true;
        if (credentialsCheckPending) {
            credentialsCheckPending = false;
            informationBox(QStringLiteral("Connection to halvex is correctly configured."));
        }
    }
}

void onSubmissionFailed() {
    recordSubmissionFailure();
    addLog(QStringLiteral("[ERROR] Uploading of info to halvex failed!"));
}

void onCheckCredentialsClicked(SubmissionLink& link) {
    credentialsCheckPending = true;
    recordCredentialsCheck(*link.fetch);
    uploadCount(link, 0);
}
