// Help > Programmer doctor: the report of `quorvel-cli doctor` in a dialog,
// and the log line that points to it when no programmer is found at start.
#pragma once

#include <QString>

class QWidget;

namespace quorvel::ui {

// Runs the doctor's probes and shows the report (modal, with a Copy button).
void ShowDoctorDialog(QWidget* parent, bool chinese);

// The log line said once at start when no programmer was found.
QString DoctorHintLine(bool chinese);

}  // namespace quorvel::ui
