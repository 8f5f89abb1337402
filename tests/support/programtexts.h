#pragma once
// The program's log lines and box texts as the tests expect them, written out here rather than
// taken from the code under test, so a changed text fails the tests.
#include <QString>

namespace texts {

// Reading cycle log
inline const QString kReading = QStringLiteral("[INFO] Reading info from Radex ONE ...");
inline const QString kCollected = QStringLiteral("[INFO] Info collected. CPM:"); // + the count
inline const QString kMismatch = QStringLiteral("[ERROR] COM port data mismatch!");
inline const QString kAtInit = QStringLiteral("[ERROR] COM port not available at init!");
// The simulator's own identity, logged by the first cycle after the port opens
inline const QString kSimIdentity =
    QStringLiteral("[INFO] Radex ONE 210415-0915-000042, firmware 1.9");
inline const QString kAtGetdata = QStringLiteral("[ERROR] COM port not available at getdata!");

// Reading step log
inline const QString kNothingSubmitted = QStringLiteral("[ERROR] No reading, nothing submitted.");

// Submission log
inline const QString kStarted = QStringLiteral("[INFO] Upload started.");
inline const QString kOk = QStringLiteral("[INFO] CPM upload OK.");
inline const QString kFailed = QStringLiteral("[ERROR] Uploading of info to halvex failed!");
inline const QString kNotUploaded =
    QStringLiteral("[ERROR] CPM not uploaded: the previous upload is still running.");
inline const QString kUnexpected = QStringLiteral("[ERROR] Unexpected answer from halvex.");
inline const QString kRefusedLog =
    QStringLiteral("[ERROR] Halvex refused the user name or password.");

// Boxes
inline const QString kRefused = QStringLiteral("User name or Password are incorrect !");
inline const QString kConfigured = QStringLiteral("Connection to halvex is correctly configured.");
inline const QString kVersionError = QStringLiteral("Error checking for new version.");
inline const QString kPortOk = QStringLiteral("The port is configured correctly.");

} // namespace texts
