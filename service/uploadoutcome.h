#pragma once

// What became of one step of uploading (Uploader::outcome).
enum class UploadOutcome {
    ReadingMade,         // the cycle read a count
    DeviceMissing,       // the port did not open, or nothing at all answered on it
    ReadingFailed,       // something answered, but no count came of it
    SubmissionConfirmed, // halvex answered OK
    SubmissionRefused,   // halvex refused the user name or password
    SubmissionFailed,    // no answer, or one that is neither
};
