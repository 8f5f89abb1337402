// Arbitrary bodies to the submission and version answer handlers, with the message boxes and
// the shell answered by seams: no crash, and the outcome the markers and the version text say.
#include "common/addlog.h"
#include "common/boxes.h"
#include "common/program.h"
#include "device/radex.h"
#include "platform/shellopen/shellopen.h"
#include "service/uploader.h"
#include "service/versioncheck.h"
#include "settings/settings.h"
#include <QByteArray>
#include <QStringList>
#include <cstdint>
#include <cstdlib>

namespace {
QStringList events;
BoxAnswer answer = BoxAnswer::Ok;

void install() {
    static const bool installed = [] {
        setLogSink(
            [](const QString& line) { events << "log " + line.section(QStringLiteral(" | "), 1); });
        setBoxSeam([](const BoxRequest& box) {
            events << "box " + box.text;
            return answer;
        });
        platform::setShellOpenSeam([](const QString& url) { events << "open " + url; });
        // A credentials check's own submission goes to a closed port and stays out.
        qputenv("http_proxy", "http://127.0.0.1:1");
        return true;
    }();
    (void)installed;
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 1)
        return 0;
    install();
    const std::uint8_t flags = data[0];
    const QByteArray body(reinterpret_cast<const char*>(data) + 1, qsizetype(size - 1));
    // The state before the answer, reached the program's own way.
    Settings settings{QString()};
    Radex radex;
    Uploader uploader(settings, radex);
    uploader.setCredentials(Uploader::Credentials{"u", "p"});
    answer = BoxAnswer::Ok;
    if (flags & 2)
        uploader.onSubmissionAnswer("ok<br>");
    if (flags & 4)
        uploader.submitForCredentialsCheck(Reading{QDateTime::currentDateTimeUtc(), 1, {}, {}});
    answer = flags & 1 ? BoxAnswer::Yes : BoxAnswer::No;
    const bool credCheck = uploader.credentialsCheckPending();

    events.clear();
    uploader.onSubmissionAnswer(body);
    const QByteArray lowered = body.toLower();
    QStringList wanted;
    if (lowered.contains("incorrect"))
        wanted << QStringLiteral("log [ERROR] Halvex refused the user name or password.")
               << QStringLiteral("box User name or Password are incorrect !");
    if (lowered.contains("ok<br>")) {
        wanted << QStringLiteral("log [INFO] CPM upload OK.");
        if (credCheck)
            wanted << QStringLiteral("box Connection to halvex is correctly configured.");
    }
    if (wanted.isEmpty())
        wanted << QStringLiteral("log [ERROR] Unexpected answer from halvex.");
    const bool uploaded = lowered.contains("ok<br>")      ? true
                          : lowered.contains("incorrect") ? false
                                                          : bool(flags & 2);
    if (events != wanted || uploader.isConfirmed() != uploaded ||
        (lowered.contains("ok<br>") && uploader.credentialsCheckPending()))
        std::abort();

    events.clear();
    onVersionAnswer(body, QString::fromLatin1(kVersionText));
    wanted.clear();
    // A version text is one line of 1 to 32 printable ASCII characters, a line break after it
    // allowed; anything else is the check's error.
    QByteArray line = body;
    if (line.endsWith("\r\n"))
        line.chop(2);
    else if (line.endsWith('\n') || line.endsWith('\r'))
        line.chop(1);
    bool plausible = !line.isEmpty() && line.size() <= 32;
    for (const char c : line)
        plausible = plausible && c >= ' ' && c <= '~';
    if (body != "v1.02" && !plausible) {
        wanted << QStringLiteral("box Error checking for new version.");
    } else if (body != "v1.02") {
        wanted << "box Your version: v1.02\r\nAvailable : " + QString::fromLatin1(body) +
                      "\r\n\r\nNew version available, download now?";
        if (answer == BoxAnswer::Yes)
            wanted << "open " + downloadPageUrl();
    }
    if (events != wanted)
        std::abort();
    return 0;
}
