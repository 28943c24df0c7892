#include "ui/steady_layout.h"

#include <QAbstractButton>
#include <QGridLayout>
#include <QLabel>
#include <QPushButton>
#include <QWidget>
#include <algorithm>

#include "core/production_texts.h"

namespace quorvel::ui {

void KeepLayoutsSteady(QWidget* window) {
  // Read Image beside the "Image Data" box that shows it, in the column of
  // Erase and the count, so that the Options box needs no third column for it.
  auto* readImage = window->findChild<QWidget*>("ReadImage");
  auto* imageBox = window->findChild<QWidget*>("ImageBox");
  if (readImage && imageBox && readImage->parentWidget() == imageBox->parentWidget()) {
    if (auto* grid = qobject_cast<QGridLayout*>(imageBox->parentWidget()->layout())) {
      int row = 0, column = 0, rows = 0, columns = 0;
      grid->getItemPosition(grid->indexOf(imageBox), &row, &column, &rows, &columns);
      if (!grid->itemAtPosition(row, column + 1)) {
        grid->removeWidget(readImage);
        grid->addWidget(readImage, row, column + 1);
      }
    }
  }
  for (const char* name : {"Total_cnt", "CSpinEdit1", "ReadImage", "UpdateFireware", "EEFileSize", "PowerOn",
                           "PowerSelect"}) {
    auto* widget = window->findChild<QWidget*>(QString::fromLatin1(name));
    if (!widget) continue;
    QSizePolicy policy = widget->sizePolicy();
    policy.setRetainSizeWhenHidden(true);
    widget->setSizePolicy(policy);
  }
  // The buttons whose captions change with image mode are as wide as their
  // widest caption in either language, so that the switch moves nothing.
  for (const char* name : {"EraseBotton", "StartButton"}) {
    auto* button = window->findChild<QAbstractButton*>(QString::fromLatin1(name));
    if (!button) continue;
    const QString shown = button->text();
    int width = button->sizeHint().width();
    for (const Text* text : {&txt::kEraseImageCaption, &txt::kWriteImageCaption, &txt::kEraseCaption, &txt::kAutoCaption})
      for (const char* caption : {text->en, text->zh}) {
        button->setText(QString::fromUtf8(caption));
        width = std::max(width, button->sizeHint().width());
      }
    button->setText(shown);
    button->setMinimumWidth(width);
  }
  if (auto* number = window->findChild<QLabel*>("Label5"))
    number->setMinimumWidth(number->fontMetrics().horizontalAdvance(QStringLiteral("00000000000")));
  // A button grows a little with its cell, never across the window. The
  // Auto and Stop buttons, the ones pressed all day, get some more.
  for (QPushButton* button : window->findChildren<QPushButton*>()) {
    if (button->window() != window) continue;  // the dialogs keep their own
    const bool main = button->objectName() == "StartButton" || button->objectName() == "StopButton";
    button->setMaximumWidth(std::max({button->sizeHint().width() + 24, button->minimumWidth(), main ? 160 : 110}));
  }
}

}  // namespace quorvel::ui
