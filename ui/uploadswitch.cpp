#include "ui/uploadswitch.h"
#include "common/globals.h"
#include "common/messagebox.h"
#include "device/readingcycle.h"
#include "platform/timer.h"
#include "service/submission.h"
#include "settings/settingskeys.h"
#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <algorithm>

std::int64_t Timer1Period(std::int32_t seconds) {
    const std::int64_t ms = std::int64_t(seconds) * 1000;
    return std::clamp<std::int64_t>(ms, 0, platform::Timer::kMaxInterval);
}

void sCheckBox1Click(UploadSwitchLink& link) {
    if (link.sCheckBox1->isChecked() && link.ComboBox_PORT->currentText().isEmpty()) {
        InformationBox(kPortNotSelectedText);
        link.sCheckBox1->setChecked(false);
    }
    if (link.sCheckBox1->isChecked() && link.sEdit1->text() == settings::kUserPlaceholder) {
        InformationBox(kUserNotSetText);
        link.sCheckBox1->setChecked(false);
    }
    link.Timer1->SetInterval(Timer1Period(settings::ReadIntervalAtSwitch(*IniFile)));
    // Started before the reading, so the first tick comes one full period after switching on.
    link.Timer1->SetEnabled(link.sCheckBox1->isChecked());
    if (link.sCheckBox1->isChecked())
        ReadingStep(link);
}

void ReadingStep(UploadSwitchLink& link) {
    GetRadexData(*link.radex);
    link.sPanel2->setText(QString::number(CPM));
    UploadCPM(*link.submission, CPM);
}

void Timer1Timer(UploadSwitchLink& link) {
    ReadingStep(link);
}
