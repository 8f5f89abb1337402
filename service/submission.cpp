#include "service/submission.h"
#include "buildconfig.h"
#include "common/addlog.h"
#include "common/globals.h"
#include "common/messagebox.h"
#include "platform/httpfetch.h"

QByteArray PercentEncode(const QString& text) {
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

QString SubmissionUrl(const QString& user, const QString& password, Count count) {
    return QStringLiteral("http://") + QStringLiteral(HALVEX_SERVICE_HOST) +
           QStringLiteral("/halvex.php?function=submit&user=") +
           QLatin1String(PercentEncode(user)) + QStringLiteral("&password=") +
           QLatin1String(PercentEncode(password)) + QStringLiteral("&unit=CPM&value=") +
           QString::number(count);
}

// The address carries the password: it is handed to the component and never logged.
void UploadCPM(SubmissionLink& link, Count count) {
    AddLog(QStringLiteral("[INFO] Upload started."));
    const QString user = link.userName ? link.userName() : QString();
    const QString password = link.password ? link.password() : QString();
    link.http->URL = SubmissionUrl(user, password, count);
    link.http->GetString(); // dropped without a word while the previous one is in flight
}

void httpDoneString(const QByteArray& body) {
    const QByteArray lowered = body.toLower(); // ASCII letters only
    if (lowered.contains("incorrect")) {
        ErrorBox(QStringLiteral("User name or Password are incorrect !"));
        Uploaded = false;
    }
    if (lowered.contains("ok<br>")) {
        AddLog(QStringLiteral("[INFO] CPM upload OK."));
        LastUpload = QDateTime::currentDateTime();
        Uploaded = true;
        if (CredCheck) {
            CredCheck = false;
            InformationBox(QStringLiteral("Connection to halvex is correctly configured."));
        }
    }
}

void httpError() {
    AddLog(QStringLiteral("[ERROR] Uploading of info to halvex failed!"));
}

void sSpeedButton2Click(SubmissionLink& link) {
    CredCheck = true;
    UploadCPM(link, 0);
}
