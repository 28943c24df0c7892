/*
 * Runs the programmer doctor's probes on a setup read from the environment and shows their text
 * report in a modal, read-only, unwrapped fixed-width dialog, and gives the start-up log line that
 * points to it.
 */
#include "ui/doctor_dialog.h"

#include <QApplication>
#include <QClipboard>
#include <QDialog>
#include <QDialogButtonBox>
#include <QFontDatabase>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QVBoxLayout>

#include "station/doctor.h"

namespace quorvel::ui {

void ShowDoctorDialog(QWidget* parent, bool chinese) {
  // The probes run before the dialog is built, so it opens only after they finish.
  const QString text = QString::fromStdString(station::RunDoctor(station::DoctorSetupFromEnvironment()).Text());
  QDialog dialog(parent);
  dialog.setObjectName("DoctorDialog");
  dialog.setWindowTitle(chinese ? QString::fromUtf8("编程器诊断") : QStringLiteral("Programmer doctor"));
  auto* report = new QPlainTextEdit(text, &dialog);
  report->setObjectName("DoctorReport");
  report->setReadOnly(true);
  report->setLineWrapMode(QPlainTextEdit::NoWrap);
  report->setFont(QFontDatabase::systemFont(QFontDatabase::FixedFont));
  auto* buttons = new QDialogButtonBox(QDialogButtonBox::Close, &dialog);
  QPushButton* copy =
      buttons->addButton(chinese ? QString::fromUtf8("复制") : QStringLiteral("Copy"), QDialogButtonBox::ActionRole);
  // The lambda holds its own copy of the report, which Copy puts on the clipboard.
  QObject::connect(copy, &QPushButton::clicked, &dialog, [text] { QApplication::clipboard()->setText(text); });
  // Close emits rejected, which ends exec().
  QObject::connect(buttons, &QDialogButtonBox::rejected, &dialog, &QDialog::reject);
  auto* layout = new QVBoxLayout(&dialog);
  layout->addWidget(report);
  layout->addWidget(buttons);
  dialog.resize(760, 480);
  // Blocks until closed; the dialog on the stack then destroys the widgets parented to it.
  dialog.exec();
}

QString DoctorHintLine(bool chinese) {
  return chinese ? QString::fromUtf8("没有发现编程器: 帮助 > 编程器诊断 说明是什么妨碍了使用编程器")
                 : QStringLiteral("No programmer found: Help > Programmer doctor says what stands in the way");
}

}  // namespace quorvel::ui
