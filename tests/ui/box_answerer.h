// Window tests: answers every modal box as it appears, from the test's queue.
#pragma once

#include <QAbstractButton>
#include <QApplication>
#include <QInputDialog>
#include <QMessageBox>
#include <QPushButton>
#include <QTimer>

// Input boxes get the next queued text (cancelled when none is queued),
// questions the next queued answer (No when none is queued), messages OK.
// Keeps the texts and prompts shown.
class BoxAnswerer : public QObject {
 public:
  BoxAnswerer() {
    timer_.setInterval(10);
    connect(&timer_, &QTimer::timeout, this, [this] {
      QWidget* modal = QApplication::activeModalWidget();
      if (!modal || modal->property("answered").toBool()) return;
      if (auto* input = qobject_cast<QInputDialog*>(modal)) {
        modal->setProperty("answered", true);
        prompts << input->labelText();
        if (inputs.isEmpty()) {
          QMetaObject::invokeMethod(input, &QDialog::reject, Qt::QueuedConnection);
        } else {
          input->setTextValue(inputs.takeFirst());
          QMetaObject::invokeMethod(input, &QDialog::accept, Qt::QueuedConnection);
        }
        return;
      }
      auto* box = qobject_cast<QMessageBox*>(modal);
      if (!box) return;  // a dialog of the program's own: the test drives it
      box->setProperty("answered", true);
      texts << box->text();
      QAbstractButton* button = box->button(QMessageBox::Ok);
      if (!button) {
        noDefaults << (static_cast<QAbstractButton*>(box->defaultButton()) == box->button(QMessageBox::No));
        const bool yes = !answers.isEmpty() && answers.takeFirst();
        button = box->button(yes ? QMessageBox::Yes : QMessageBox::No);
      }
      QMetaObject::invokeMethod(button, &QAbstractButton::click, Qt::QueuedConnection);
    });
    timer_.start();
  }
  QStringList inputs;
  QList<bool> answers;
  QStringList texts, prompts;
  QList<bool> noDefaults;  // per question: No was its default button

 private:
  QTimer timer_;
};
