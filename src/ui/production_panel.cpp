/*
 * Shows the production tally on the main window. A large PASS or FAIL banner with a detail line
 * sits above the device, pass, fail, yield, next serial and record rows, and a Reset button starts
 * a new session. Record counts one finished Auto run, and ShowCounters redraws the banner and
 * numbers from passes_, failures_ and lastResult_. A 500 ms timer refreshes the next serial
 * whenever no operation holds the context. Texts come in English or Chinese, depending on the
 * window's choice at the moment each one is shown.
 */
#include "ui/production_panel.h"

#include <QEvent>
#include <QFileInfo>
#include <QFontMetrics>
#include <QGridLayout>
#include <QLabel>
#include <QPushButton>
#include <QTimer>

#include "core/texts.h"
#include "ui/main_window.h"

namespace quorvel::ui {
namespace {

// Each text has an English and a Chinese form, and T picks one of them.
constexpr Text kPass{"PASS", "合格"};
constexpr Text kFail{"FAIL", "不合格"};
constexpr Text kStopped{"stopped", "已停止"};
constexpr Text kSerialSent{"serial %1", "序列号 %1"};
constexpr Text kNone{"none", "无"};

// Builds a right-aligned value label whose text can be selected and copied.
QLabel* Value(const char* name, QWidget* parent) {
  auto* label = new QLabel(parent);
  label->setObjectName(name);
  label->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
  label->setTextInteractionFlags(Qt::TextSelectableByMouse);
  return label;
}

}  // namespace

ProductionPanel::ProductionPanel(TProgram& window, QWidget* parent) : QGroupBox("Production", parent), window_(window) {
  setObjectName("ProductionPanel");
  auto* grid = new QGridLayout(this);
  result_ = new QLabel(this);
  result_->setObjectName("ProductionResult");
  result_->setAlignment(Qt::AlignCenter);
  QFont big = result_->font();
  big.setPointSizeF(big.pointSizeF() * 2.4);
  big.setBold(true);
  result_->setFont(big);
  // Room for the longest word from the start, so the panel never jumps.
  result_->setMinimumHeight(QFontMetrics(big).height() + 12);
  result_->setMinimumWidth(QFontMetrics(big).horizontalAdvance(QString::fromUtf8(kFail.zh)) + 24);
  // Without this, the green or red Window colour set in ShowCounters would not be painted behind
  // the text.
  result_->setAutoFillBackground(true);
  grid->addWidget(result_, 0, 0, 1, 2);
  detail_ = new QLabel(this);
  detail_->setObjectName("ProductionDetail");
  detail_->setAlignment(Qt::AlignCenter);
  grid->addWidget(detail_, 1, 0, 1, 2);
  const std::pair<const char*, const char*> rows[] = {{"ProductionDevicesLabel", "Devices:"},
                                                      {"ProductionPassedLabel", "Passed:"},
                                                      {"ProductionFailedLabel", "Failed:"},
                                                      {"ProductionYieldLabel", "Yield:"},
                                                      {"ProductionSerialLabel", "Next serial:"}};
  // These pointers and the name arrays follow the same order as rows, so entry i fills grid row
  // i+2 below the banner and detail rows.
  QLabel** values[] = {&devices_, &passed_, &failed_, &yield_, &nextSerial_};
  const char* valueNames[] = {"ProductionDevices", "ProductionPassed", "ProductionFailed", "ProductionYield",
                              "ProductionNextSerial"};
  for (int i = 0; i < 5; ++i) {
    auto* label = new QLabel(QString::fromLatin1(rows[i].second), this);
    label->setObjectName(rows[i].first);
    grid->addWidget(label, i + 2, 0);
    *values[i] = Value(valueNames[i], this);
    grid->addWidget(*values[i], i + 2, 1);
  }
  // The production record the devices go into (File > Production record).
  auto* recordLabel = new QLabel("Record:", this);
  recordLabel->setObjectName("ProductionRecordLabel");
  grid->addWidget(recordLabel, 7, 0);
  record_ = Value("ProductionRecord", this);
  grid->addWidget(record_, 7, 1);
  // Shows "none" until a record is set.
  ShowRecord(QString(), QString());
  reset_ = new QPushButton("Reset", this);
  reset_->setObjectName("ProductionReset");
  reset_->setToolTip("Start a new session: the counters go back to zero");
  reset_->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
  connect(reset_, &QPushButton::clicked, this, &ProductionPanel::Reset);
  grid->addWidget(reset_, 8, 1, Qt::AlignRight);
  // The stretch below the last row keeps the rows packed at the top.
  grid->setRowStretch(9, 1);
  // The serial number is set from the editor's menu and by projects: shown
  // again whenever no operation owns the context.
  auto* poll = new QTimer(this);
  connect(poll, &QTimer::timeout, this, &ProductionPanel::ShowNextSerial);
  poll->start(500);
  // Called last, because ShowCounters and ShowNextSerial use every label created above.
  Reset();
}

QString ProductionPanel::T(const Text& text) const { return QString::fromUtf8(Tr(text, window_.Chinese())); }

// Empty before the first counted run, or after Reset.
QString ProductionPanel::LastResult() const {
  return lastResult_ == 0 ? QString() : T(lastResult_ > 0 ? kPass : kFail);
}

void ProductionPanel::Record(const AutoReport& report, Outcome outcome) {
  // Runs in image mode, and runs with no station, are not counted.
  if (!window_.HasStation() || window_.Context().AutoChecked.ImageBox) return;
  // A run counts only if it finished, was stopped, or named a failing step. For example, a failed
  // outcome with failedStep "Verify" counts as a failure, but with an empty step it is not
  // counted.
  const bool reached = outcome == Outcome::Done || outcome == Outcome::Cancelled || !report.failedStep.empty();
  if (!reached || outcome == Outcome::Busy || outcome == Outcome::NoChip) return;
  if (outcome == Outcome::Done) {
    ++passes_;
    lastResult_ = 1;
    lastDetail_ = report.serialWritten ? T(kSerialSent).arg(report.serial) : QString();
  } else {
    ++failures_;
    lastResult_ = -1;
    // A stopped run counts as a failure and its detail reads "stopped".
    lastDetail_ = outcome == Outcome::Cancelled ? T(kStopped) : QString::fromStdString(report.failedStep);
  }
  ShowCounters();
  ShowNextSerial();
}

void ProductionPanel::Reset() {
  passes_ = failures_ = 0;
  lastResult_ = 0;
  lastDetail_.clear();
  ShowCounters();
  ShowNextSerial();
}

void ProductionPanel::ShowNextSerial() {
  // Skipped while busy, because the operation owns the context; the label keeps its last value
  // until the next tick.
  if (!window_.HasStation() || window_.Busy()) return;
  const ProgrammingContext& ctx = window_.Context();
  nextSerial_->setText(ctx.Serial.NoSerial1 ? T(kNone) : QString::number(ctx.SerialNumber));
}

void ProductionPanel::ShowRecord(const QString& shown, const QString& state) {
  recordShown_ = shown;
  recordState_ = state;
  // The name only (the whole in the tool tip), cut to the panel's width.
  QString name = shown;
  // URLs are kept whole; file paths are cut to their file name, so "/data/line1.csv" shows as
  // "line1.csv".
  if (!shown.contains("://")) name = QFileInfo(shown).fileName();
  if (name.isEmpty()) name = T(kNone);
  if (!state.isEmpty()) name += " (" + state + ")";
  // Elided in the middle to 160 px, so both the start and the end of a long name stay visible.
  record_->setText(QFontMetrics(record_->font()).elidedText(name, Qt::ElideMiddle, 160));
  record_->setToolTip(shown.isEmpty() ? QString() : shown + (state.isEmpty() ? QString() : " (" + state + ")"));
}

void ProductionPanel::ShowCounters() {
  QPalette pal = palette();
  // With no result yet, the banner shows a dash on the panel's own palette.
  if (lastResult_ == 0) {
    result_->setText(QStringLiteral("—"));
  } else {
    result_->setText(LastResult());
    pal.setColor(QPalette::Window, lastResult_ > 0 ? QColor(0x2e, 0x7d, 0x32) : QColor(0xc6, 0x28, 0x28));
    pal.setColor(QPalette::WindowText, Qt::white);
  }
  result_->setPalette(pal);
  detail_->setText(lastDetail_);
  devices_->setText(QString::number(Devices()));
  passed_->setText(QString::number(passes_));
  failed_->setText(QString::number(failures_));
  // When Devices() is zero the yield shows a dash, so there is no division by zero. With 4 devices
  // and 3 passes it reads "75.0 %".
  yield_->setText(Devices() ? QString::number(100.0 * passes_ / Devices(), 'f', 1) + " %" : QStringLiteral("—"));
}

void ProductionPanel::changeEvent(QEvent* event) {
  // A new palette (the desktop's light or dark one) keeps the result's colours.
  if (event->type() == QEvent::PaletteChange) QTimer::singleShot(0, this, &ProductionPanel::ShowCounters);
  QGroupBox::changeEvent(event);
}

}  // namespace quorvel::ui
