#pragma once

class Radex;
class Uploader;

// "Check credentials": a reading made for the check, submitted with the user name and password
// now in the fields; the service's answer tells whether they hold. When the reading fails, the
// port check's error box and nothing is sent.
void onCheckCredentialsClicked(Radex& radex, Uploader& uploader);
