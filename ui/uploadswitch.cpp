/*
 * Adapts the window's widgets to the shared uploading code: each switch change or reading wraps
 * them in a fresh set of callbacks and passes that on.
 */
#include "ui/uploadswitch.h"
#include "ui/busycursor.h"
#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>

namespace {
// The switch as the shared uploading code sees it.
UploadingLink uploadingLink(UploadSwitchLink& link) {
    UploadingLink u;
    // The lambdas hold link by reference, so it must outlive u and every copy of it.
    u.isOn = [&link] { return link.uploadSwitch->isChecked(); };
    // Setting the state the box already has emits no toggled signal, so only a real change causes
    // a nested run.
    u.setOn = [&link](bool on) { link.uploadSwitch->setChecked(on); };
    u.chosenPort = [&link] { return link.portCombo->currentText(); };
    u.userName = [&link] { return link.userEdit->text(); };
    u.showCount = [&link](Count count) { link.countPanel->setText(QString::number(count)); };
    u.submissionTimer = link.submissionTimer;
    u.radex = link.radex;
    u.submission = link.submission;
    u.whileReading = [](const std::function<void()>& read) {
        const BusyCursor busy; // the window is held while the device is read
        read();
    };
    return u;
}
} // namespace

void onUploadSwitchToggled(UploadSwitchLink& link) {
    UploadingLink u = uploadingLink(link);
    onUploadingChanged(u);
}

void readingStep(UploadSwitchLink& link) {
    UploadingLink u = uploadingLink(link);
    // The argument's type selects the overload for UploadingLink, so this is not recursion.
    readingStep(u);
}

void onSubmissionTimeout(UploadSwitchLink& link) {
    readingStep(link);
}
