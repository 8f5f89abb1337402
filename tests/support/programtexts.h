#pragma once
// The program's log lines and box texts as the tests expect them, from program-data.json
// rather than taken from the code under test, so a changed text fails the tests.
#include "programdata.h"
#include <QString>

namespace texts {

inline const QString kTitle = programdata::text("title");
inline const QString kAgent = programdata::text("agent");

// Reading cycle log
inline const QString kReading = programdata::text("reading");
inline const QString kCollected = programdata::text("collected"); // + the count
inline const QString kMismatch = programdata::text("mismatch");
inline const QString kAtInit = programdata::text("atInit");
inline const QString kAtGetdata = programdata::text("atGetdata");
// The simulator's own identity, logged by the first cycle after the port opens
inline const QString kSimIdentity = programdata::text("simIdentity");

// Reading step log
inline const QString kNothingSubmitted = programdata::text("nothingSubmitted");

// Submission log
inline const QString kStarted = programdata::text("started");
inline const QString kOk = programdata::text("ok");
inline const QString kFailed = programdata::text("failed");
inline const QString kNotUploaded = programdata::text("notUploaded");
inline const QString kUnexpected = programdata::text("unexpected");
inline const QString kRefusedLog = programdata::text("refusedLog");

// Boxes
inline const QString kRefused = programdata::text("refused");
inline const QString kConfigured = programdata::text("configured");
inline const QString kVersionError = programdata::text("versionError");
inline const QString kPortOk = programdata::text("portOk");

} // namespace texts
