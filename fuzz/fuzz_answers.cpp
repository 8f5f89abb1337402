// Arbitrary bodies to the submission and version answer handlers, with the message boxes and
// the shell answered by seams: no crash, and the outcome the markers and the version text say.
#include "common/addlog.h"
#include "common/globals.h"
#include "common/messagebox.h"
#include "platform/shellopen.h"
#include "service/submission.h"
#include "service/versioncheck.h"
#include <QByteArray>
#include <QStringList>
#include <cstdint>
#include <cstdlib>

namespace {
QStringList events;
BoxAnswer answer = BoxAnswer::Ok;

void Install() {
    static const bool installed = [] {
        SetLogSink(
            [](const QString& line) { events << "log " + line.section(QStringLiteral(" | "), 1); });
        SetBoxSeam([](const BoxRequest& box) {
            events << "box " + box.text;
            return answer;
        });
        platform::SetShellOpenSeam([](const QString& url) { events << "open " + url; });
        return true;
    }();
    (void)installed;
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 1)
        return 0;
    Install();
    ResetProgramValues();
    Version = QString::fromLatin1(kVersionText);
    const std::uint8_t flags = data[0];
    const QByteArray body(reinterpret_cast<const char*>(data) + 1, qsizetype(size - 1));
    answer = flags & 1 ? BoxAnswer::Yes : BoxAnswer::No;
    Uploaded = flags & 2;
    CredCheck = flags & 4;
    const bool credCheck = CredCheck;

    events.clear();
    httpDoneString(body);
    const QByteArray lowered = body.toLower();
    QStringList wanted;
    if (lowered.contains("incorrect"))
        wanted << QStringLiteral("box User name or Password are incorrect !");
    if (lowered.contains("ok<br>")) {
        wanted << QStringLiteral("log [INFO] CPM upload OK.");
        if (credCheck)
            wanted << QStringLiteral("box Connection to halvex is correctly configured.");
    }
    const bool uploaded = lowered.contains("ok<br>")      ? true
                          : lowered.contains("incorrect") ? false
                                                          : bool(flags & 2);
    if (events != wanted || Uploaded != uploaded || (lowered.contains("ok<br>") && CredCheck))
        std::abort();

    events.clear();
    http_verDoneString(body);
    wanted.clear();
    if (body != "v1.02") {
        wanted << "box Your version: v1.02\r\nAvailable : " + QString::fromLatin1(body) +
                      "\r\n\r\nNew version available, download now?";
        if (answer == BoxAnswer::Yes)
            wanted << "open " + DownloadPageUrl();
    }
    if (events != wanted)
        std::abort();
    return 0;
}
