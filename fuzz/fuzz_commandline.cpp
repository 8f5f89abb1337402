// Arbitrary text as an alarm command line: the split never fails, gives no word with a double
// quote or (outside quotes) a blank in it, and joining the words again, each quoted, splits back
// into the same words.
#include "service/health/alarmcommand.h"
#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const QString text = QString::fromUtf8(reinterpret_cast<const char*>(data), qsizetype(size));
    const QStringList words = health::splitCommandLine(text);
    QStringList quoted;
    for (const QString& w : words) {
        if (w.contains(QLatin1Char('"')))
            std::abort();
        quoted << QLatin1Char('"') + w + QLatin1Char('"');
    }
    if (health::splitCommandLine(quoted.join(QLatin1Char(' '))) != words)
        std::abort();
    return 0;
}
