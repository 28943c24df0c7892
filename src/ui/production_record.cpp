/*
 * Carries the window's production record from the File menu to each Auto. Choose, Load,
 * SetCommandLine and ProjectChanged set target_ and open it through OpenTarget, which resets the
 * AutoRunRecord, the run key and the lost and error states. BeforeAuto must run before each Auto
 * and AfterAuto after it. pending_ links the two, so only a run that BeforeAuto let start is
 * recorded or gives its serial number back. Every refusal goes to the log in red and to an error
 * box, and ShowInPanel mirrors the record and its state in the production panel.
 */
#include "ui/production_record.h"

#include <QAction>
#include <QFileInfo>
#include <QInputDialog>
#include <QLineEdit>
#include <QMenu>
#include <algorithm>

#include "core/operator_port.h"
#include "core/texts.h"
#include "station/programmers.h"
#include "station/record/sha256.h"
#include "station/record/sql_connection.h"
#include "ui/file_dialogs.h"
#include "ui/main_window.h"
#include "ui/production_panel.h"

namespace quorvel::ui {
namespace {

constexpr Text kRecordInUse{"Production record: %1", "生产记录: %1"};
constexpr Text kRecordNone{"Production record: none", "生产记录: 不记录"};
constexpr Text kRecordUnusable{"Production record: %1; Auto is refused until it can be written",
                               "生产记录: %1; 在能写入之前拒绝自动编程"};
constexpr Text kAutoRefused{"Auto refused, no chip was programmed: %1", "拒绝自动编程, 没有编程芯片: %1"};
constexpr Text kRunNotRecorded{"production record %1: %2", "生产记录 %1: %2"};
constexpr Text kRecordLost{"Production record %1: %2. The %3. Auto is refused until the production record is "
                           "chosen again (File > Production record).",
                           "生产记录 %1: %2。%3。在重新选择生产记录 (文件 > 生产记录) 之前拒绝自动编程。"};
constexpr Text kStillLost{"the production record %1 was lost: choose it again (File > Production record) once it "
                          "works",
                          "生产记录 %1 已丢失: 恢复后请重新选择 (文件 > 生产记录)"};
constexpr Text kServerPrompt{"PostgreSQL database (postgresql://user@host/database):",
                             "PostgreSQL 数据库 (postgresql://user@host/database):"};
constexpr Text kNoRecord{"none", "无"};
constexpr Text kStateLost{"lost", "已丢失"};
constexpr Text kStateUnusable{"cannot be opened", "无法打开"};

// At most this many project and record pairs are kept; Remember drops the least recently
// remembered beyond it.
constexpr size_t kRemembered = 50;

QString Q(const std::string& s) { return QString::fromStdString(s); }

// What a buffer holds apart from the device's own bytes: the serial number
// and calibration bytes each device gets blanked, and the blank end (which
// a serial number beyond the data lengthens) left out. It changes when other
// data are loaded or edited, never from one device to the next.
std::string ImageKey(ProgrammingContext& ctx, bool eeprom) {
  const int32_t length = eeprom ? ctx.EepromDataLength : ctx.FlashDataLength;
  // With no data loaded the key is empty.
  if (length <= 0) return {};
  const uint8_t* data = eeprom ? ctx.EepromBuffer().data() : ctx.FlashBuffer().data();
  std::vector<uint8_t> bytes(data, data + length);
  auto blank = [&](int64_t from, int64_t count) {
    // The range is clamped to the buffer. For example, from 30 with count 4 and length 32, only
    // bytes 30 and 31 are blanked.
    for (int64_t a = std::max<int64_t>(from, 0); a < from + count && a < length; ++a) bytes[static_cast<size_t>(a)] = 0xFF;
  };
  const SerialMarks& m = ctx.Serial;
  if (m.SerialOn() && (eeprom ? m.EEPROM1 : m.FlashRom1)) blank(ctx.SerialAddress, m.Width);
  for (int i = 0; i < 4; ++i)
    if (eeprom ? m.CalibEeprom[i] : m.CalibFlash[i]) blank(ctx.CalibAddress[i], 1);
  while (!bytes.empty() && bytes.back() == 0xFF) bytes.pop_back();
  return station::Sha256Hex(bytes.data(), bytes.size());
}

}  // namespace

ProductionRecordControls::ProductionRecordControls(TProgram& window) : QObject(&window), window_(window) {
  setObjectName("ProductionRecordControls");
  menu_ = new QMenu(&window);
  menu_->setObjectName("ProductionRecord1");
  menu_->setTitle("Production record");  // the captions table gives it the interface language
  auto add = [this](const char* name, const char* text, auto slot) {
    auto* a = new QAction(QString::fromLatin1(text), menu_);
    a->setObjectName(name);
    connect(a, &QAction::triggered, this, slot);
    menu_->addAction(a);
  };
  add("RecordFile1", "SQLite file...", [this] { ChooseFile(); });
  add("RecordServer1", "PostgreSQL database...", [this] { ChooseServer(); });
  add("RecordOff1", "None", [this] { Choose(QString(), false); });
  // Without a File1 menu the menu is built but never shown.
  if (auto* file = window.findChild<QMenu*>("File1")) {
    // After Save project, before the list of recent files.
    QAction* exit = window.findChild<QAction*>("Exit1");
    QAction* before = nullptr;
    const QList<QAction*> actions = file->actions();
    for (qsizetype i = 0; i < actions.size(); ++i)
      if (actions[i]->objectName() == "SaveProject1" && i + 1 < actions.size()) before = actions[i + 1];
    // When SaveProject1 is missing or last, the menu goes before Exit1. If both are missing, the
    // null position makes Qt append the menu at the end.
    file->insertMenu(before ? before : exit, menu_);
  }
}

QString ProductionRecordControls::T(const Text& text) const { return QString::fromUtf8(Tr(text, window_.Chinese())); }

void ProductionRecordControls::Load(const WindowSettings& settings) {
  remembered_ = settings.ProjectRecords;
  noProjectRecord_ = settings.Record;
  // The settings' record for no project is opened only when neither --db nor an opened project
  // chose one. A failure is kept in openError_ for the panel, with no box, and mayCreate is false
  // so a vanished file is not recreated.
  if (!fromCommandLine_ && project_.empty() && !noProjectRecord_.empty()) {
    target_ = Q(noProjectRecord_);
    std::string error;
    if (!OpenTarget(error, false)) openError_ = Q(error);
  }
  ShowInPanel();
}

void ProductionRecordControls::Store(WindowSettings& settings) const {
  settings.ProjectRecords = remembered_;
  settings.Record = noProjectRecord_;
}

void ProductionRecordControls::SetCommandLine(const station::RecordChoice& choice) {
  choice_ = choice;
  // The --db target lives only in target_; choice_ keeps the lot, station and operator for
  // RunInfoFor.
  choice_.db.clear();
  if (choice.db.empty()) return;
  // From here on, ProjectChanged leaves the record alone until Choose clears this flag.
  fromCommandLine_ = true;
  target_ = Q(choice.db);
  std::string error;
  // mayCreate is true, so a --db that names a new SQLite file creates it.
  if (!OpenTarget(error, true)) openError_ = Q(error);
  ShowInPanel();
}

void ProductionRecordControls::Remember(const std::string& project, const std::string& typed) {
  // A database's password is not written into the settings file.
  const std::string record = station::WithoutPassword(typed);
  // Without a project, the record becomes the one that Load opens at the next start.
  if (project.empty()) {
    noProjectRecord_ = record;
    return;
  }
  // The project moves to the front, so the list runs newest first and resize drops the oldest
  // entries past kRemembered.
  std::erase_if(remembered_, [&](const WindowSettings::ProjectRecord& r) { return r.project == project; });
  remembered_.insert(remembered_.begin(), {project, record});
  if (remembered_.size() > kRemembered) remembered_.resize(kRemembered);
}

void ProductionRecordControls::ProjectChanged(const QString& path, bool saved) {
  const std::string project = QFileInfo(path).absoluteFilePath().toStdString();
  project_ = project;
  runKey_.clear();  // another project is another run
  if (fromCommandLine_) return;
  const auto known = std::find_if(remembered_.begin(), remembered_.end(),
                                  [&](const WindowSettings::ProjectRecord& r) { return r.project == project; });
  if (!saved && known != remembered_.end()) {
    // The record in use stays when it is the remembered one (which has no password).
    if (known->record != station::WithoutPassword(target_.toStdString()) || lost_ || !openError_.isEmpty())
      Choose(Q(known->record), false);
    return;
  }
  // A saved project, or an opened one with nothing remembered, takes the record in use. An empty
  // target is stored only to overwrite an earlier entry for this project, so "none" replaces a
  // record that was remembered.
  if (!target_.isEmpty() || known != remembered_.end()) Remember(project, target_.toStdString());
}

bool ProductionRecordControls::OpenTarget(std::string& error, bool mayCreate) {
  // Every open starts clean (a fresh record, no run entry, not lost, no error), so the next
  // BeforeAuto always writes a new run entry.
  record_ = station::AutoRunRecord{};
  runKey_.clear();
  lost_ = false;
  openError_.clear();
  // No record means nothing to open, and that counts as success.
  if (target_.isEmpty()) return true;
  // A remembered file that is gone is not made anew: a new record would
  // start the serial numbers again.
  const std::string target = target_.toStdString();
  if (!mayCreate && !station::IsPostgresUrl(target) && !QFileInfo::exists(target_)) {
    error = "cannot use " + target + ": it does not exist (moved or deleted?); choose it again";
    return false;
  }
  return record_.Open(target, error);
}

bool ProductionRecordControls::Choose(const QString& target, bool mayCreate) {
  // While an operation runs, the choice is refused without a message and returns false.
  if (window_.Busy()) return false;
  // A choice made in the window overrides --db, so ProjectChanged follows projects again.
  fromCommandLine_ = false;
  target_ = target;
  Remember(project_, target.toStdString());
  std::string error;
  const bool opened = OpenTarget(error, mayCreate);
  OperatorPort& port = window_.Port();
  if (!opened) {
    // The target stays chosen while unusable; BeforeAuto tries to open it again before each Auto.
    openError_ = Q(error);
    const QString text = T(kRecordUnusable).arg(openError_);
    port.InsertLogLine(FormatLogLine(text.toStdString()), LogColour::Red);
    port.MessageBox(txt::kCaptionError.en, text.toStdString(), BoxIcon::Error);
  } else {
    const QString text = target.isEmpty() ? T(kRecordNone) : T(kRecordInUse).arg(Q(record_.Shown()));
    port.InsertLogLine(FormatLogLine(text.toStdString()), LogColour::Default);
  }
  ShowInPanel();
  return opened;
}

void ProductionRecordControls::ChooseFile() {
  if (window_.Busy()) return;
  // A new name makes a new record; an existing record is added to.
  const FileDialogRequest request{true, "Production record (*.sqlite *.db)|*.sqlite;*.db|All files (*)|*", 1,
                                  "sqlite"};
  const QString path = AskFileName(&window_, request);
  // The absolute path keeps the remembered record independent of the working directory.
  if (!path.isEmpty()) Choose(QFileInfo(path).absoluteFilePath(), true);
}

void ProductionRecordControls::ChooseServer() {
  if (window_.Busy()) return;
  bool ok = false;
  // The URL in use is offered for editing; otherwise only the scheme is.
  const QString current = station::IsPostgresUrl(target_.toStdString()) ? target_ : QString("postgresql://");
  // remove('&') drops the menu title's mnemonic marker from the dialog caption.
  const QString url = QInputDialog::getText(&window_, menu_->title().remove('&'), T(kServerPrompt),
                                            QLineEdit::Normal, current, &ok)
                          .trimmed();
  if (!ok || url.isEmpty()) return;
  if (!station::IsPostgresUrl(url.toStdString())) {
    // A refused URL is not chosen, so the record in use stays.
    Refuse(T(kRecordUnusable).arg(url + ": not a postgresql:// URL"));
    return;
  }
  Choose(url, false);
}

void ProductionRecordControls::Refuse(const QString& text) {
  OperatorPort& port = window_.Port();
  port.InsertLogLine(FormatLogLine(text.toStdString()), LogColour::Red);
  port.MessageBox(txt::kCaptionError.en, text.toStdString(), BoxIcon::Error);
}

QString ProductionRecordControls::Shown() const {
  if (target_.isEmpty()) return T(kNoRecord);
  QString shown = Q(station::RedactedTarget(target_.toStdString()));
  // A lost record is shown as lost even if it also has an open error.
  if (lost_) shown += " (" + T(kStateLost) + ")";
  else if (!openError_.isEmpty()) shown += " (" + T(kStateUnusable) + ")";
  return shown;
}

void ProductionRecordControls::ShowInPanel() {
  auto* panel = window_.findChild<ProductionPanel*>("ProductionPanel");
  if (!panel) return;
  const QString shown = target_.isEmpty() ? QString() : Q(station::RedactedTarget(target_.toStdString()));
  // This is the same state that Shown gives, split in two, with an empty name rather than "none"
  // when there is no record.
  const QString state = lost_ ? T(kStateLost) : !openError_.isEmpty() ? T(kStateUnusable) : QString();
  panel->ShowRecord(shown, state);
}

bool ProductionRecordControls::BeforeAuto() {
  // pending_ is cleared first, so AfterAuto does nothing after any refusal below.
  pending_ = false;
  ProgrammingContext& ctx = window_.Context();
  // Write Image fills the programmer's own store: no device is programmed.
  if (target_.isEmpty() || ctx.AutoChecked.ImageBox) return true;
  const QString shown = Q(station::RedactedTarget(target_.toStdString()));
  // A lost record is not reopened here; only a new choice, through OpenTarget, clears lost_.
  if (lost_) {
    Refuse(T(kAutoRefused).arg(T(kStillLost).arg(shown)));
    return false;
  }
  std::string error;
  // A record that failed to open is tried again on each Auto. mayCreate follows fromCommandLine_,
  // so only a --db file can be created here.
  if (!record_.Active() && !OpenTarget(error, fromCommandLine_)) {
    openError_ = Q(error);
    ShowInPanel();
    Refuse(T(kAutoRefused).arg(openError_));
    return false;
  }
  // The record is open now, so the panel stops showing "cannot be opened".
  openError_.clear();
  // A new run's entry whenever what it loads changed (the project, the
  // images, the chip, the steps that write) or the record was opened anew.
  const station::RunInfo run = station::RunInfoFor(ctx, choice_, project_);
  // The images enter through ImageKey, not their hashes, so per-device serial and calibration
  // bytes do not start a new run. An image absent from the run adds an empty field.
  const std::string key = run.lot + '\n' + run.projectFile + '\n' + run.projectSha256 + '\n' +
                          (run.flashSha256.empty() ? "" : ImageKey(ctx, false)) + '\n' +
                          (run.eepromSha256.empty() ? "" : ImageKey(ctx, true)) + '\n' + run.station + '\n' +
                          run.operatorName + '\n' + run.chip + '\n' + run.flashFile + '\n' + run.eepromFile;
  // RunBegun is false after every OpenTarget, so a reopened record always gets a new run entry.
  if (!record_.RunBegun() || key != runKey_) {
    if (!record_.BeginRun(run, ctx, error)) {
      // Opened anew before the next Auto: the database may be back.
      record_ = station::AutoRunRecord{};
      runKey_.clear();
      Refuse(T(kAutoRefused).arg(T(kRunNotRecorded).arg(shown, Q(error))));
      return false;
    }
    runKey_ = key;
    const auto inUse = window_.Station().InUse();
    // The programmer is recorded once for each run entry, not for each device.
    record_.SetProgrammer(inUse ? inUse->id + " " + station::Describe(*inUse) : "none");
  }
  // This reserves the device's serial number; a failure refuses Auto with the record's own error.
  if (!record_.BeforeDevice(ctx, error)) {
    Refuse(T(kAutoRefused).arg(Q(error)));
    return false;
  }
  ShowInPanel();
  pending_ = true;
  return true;
}

void ProductionRecordControls::AfterAuto(const AutoReport& report, const Result& result) {
  // Only the run that BeforeAuto let start is handled, and only once.
  if (!pending_) return;
  pending_ = false;
  // What the production panel counts as a device: the chain reached one.
  const Outcome outcome = result.outcome;
  // For example, a Cancelled run counts as reached even with no failed step, and a refusal with no
  // failed step does not.
  const bool reached = outcome == Outcome::Done || outcome == Outcome::Cancelled || !report.failedStep.empty();
  // Busy and NoChip give the serial number back even when a failed step was named.
  if (!reached || outcome == Outcome::Busy || outcome == Outcome::NoChip) {
    record_.GiveBack();
    return;
  }
  station::LostRecord lost;
  // Success ends here. On failure, `lost` carries the error and the text for the box, and Auto
  // stays refused until the record is chosen again.
  if (record_.AfterDevice(window_.Context(), report, result, lost)) return;
  lost_ = true;
  ShowInPanel();
  Refuse(T(kRecordLost).arg(Q(record_.Shown()), Q(lost.error), Q(station::LostRecordText(lost))));
}

}  // namespace quorvel::ui
