/*
 * Builds and runs the station's main window: menus, the side panel, the pages, the status bar, and
 * the start-up that loads the settings, builds the station, fills the chip selector and picks the
 * first chip. Every command starts from one table row, whether it comes from a menu item, a
 * side-panel button, the Auto button or a hotkey. StartCommand checks it and StartOperation copies
 * the widgets' choices into the shared ProgrammingContext before StationController::Run takes it.
 * The controller's signals feed the status panels, the progress bar and the log, and the end of
 * each operation refreshes the labels and what is enabled. BuildMenus must run before the rest,
 * because the side panel, the CONFIG page's key links and SettleHotKeys all look up the actions it
 * creates.
 */
#include "ui/main_window.h"

#include <QApplication>
#include <QCheckBox>
#include <QCloseEvent>
#include <QComboBox>
#include <QEventLoop>
#include <QFile>
#include <QFileDialog>
#include <QFormLayout>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QKeySequenceEdit>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>
#include <QMessageBox>
#include <QPainter>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QScreen>
#include <QScrollArea>
#include <QShortcut>
#include <QSlider>
#include <QSocketNotifier>
#include <QSpinBox>
#include <QStatusBar>
#include <QStringDecoder>
#include <QTabWidget>
#include <QTextCursor>
#include <QTextEdit>
#include <QThread>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>
#include <QScrollBar>
#include <algorithm>
#include <string_view>
#include <utility>

#include "chipdb/data_folder.h"
#include "core/auto_sequence.h"
#include "core/engine.h"
#include "core/flash_ops.h"
#include "core/fuse_ops.h"
#include "files/buffer_files.h"
#include "station/cable_wirings.h"
#include "station/udev_device_watch.h"
#include "ui/buffer_page.h"
#include "ui/captions.h"
#include "ui/checkio_page.h"
#include "ui/chip_picture.h"
#include "ui/command_keys.h"
#include "ui/config_page.h"
#include "ui/doctor_dialog.h"
#include "ui/file_dialogs.h"
#include "ui/file_drop.h"
#include "ui/file_watch.h"
#include "ui/fuse_dialog.h"
#include "ui/fuse_guard.h"
#include "ui/gang_page.h"
#include "ui/global_hotkeys.h"
#include "ui/palette_colours.h"
#include "ui/production_controls.h"
#include "ui/production_panel.h"
#include "ui/production_record.h"
#include "ui/program_choices.h"
#include "ui/programmer_controls.h"
#include "ui/recent_files.h"
#include "ui/screen_fit.h"
#include "ui/steady_layout.h"
#include "ui/window_texts.h"

namespace quorvel::ui {

using chipdb::CommandId;
using chipdb::Control;

// One row of the command table. The same row names the menu item, decides whether the part offers
// the command, supplies the function the operation runs and gives the key it has when the settings
// never stored one.
struct TProgram::CommandEntry {
  CommandId id;
  const char* action;  // the menu item
  Control control;     // what the part description enables
  // Run by StartOperation through the controller against the station's context; ProgramFuse and
  // Auto are wrapped in guards in StartCommand instead of using this directly.
  Result (*handler)(ProgrammingContext&);
  // Encoded as kF plus the function key's number, with kShift or'ed in for the Shift variants:
  // EraseChip's kF + 7 is 0x76, which is F7 since F1 is 0x70.
  int defaultKey;  // HotKey1..12 when the settings never chose one (stored shortcut number)
};

namespace {

// Converts the chip database's std::string texts (captions, file names, signatures) for the
// widgets.
QString Q(const std::string& text) { return QString::fromStdString(text); }

// The About box's fixed texts and the status bar's credit line.
constexpr const char* kBuildTime = "12:00:00";
constexpr const char* kBuildDate = "Dec 13 2026";
// Shown as the maker line of the Chinese About box when no company name of six or more bytes is
// set, and as the red credit in the status bar's last panel.
constexpr const char* kMakerName = "Quorvel programming station";
constexpr const char* kWebAddress = "https://quorvel.example.org/";
constexpr const char* kSecondWebAddress = "https://quorvel.example.org/support/";

// The selector's icons: one colour a programming class.
QIcon SelectorIcon(int icon) {
  // Keyed by the icon number, so each icon's pixmap is painted once and reused for every selector
  // item that shares it.
  static std::map<int, QIcon> cache;
  if (auto found = cache.find(icon); found != cache.end()) return found->second;
  QPixmap pixmap(16, 16);
  pixmap.fill(Qt::transparent);
  QPainter painter(&pixmap);
  painter.setRenderHint(QPainter::Antialiasing);
  static const QColor colours[] = {QColor(0x2e, 0x7d, 0x32), QColor(0x15, 0x65, 0xc0), QColor(0xc6, 0x28, 0x28),
                                   QColor(0x6a, 0x1b, 0x9a), QColor(0xef, 0x6c, 0x00), QColor(0x00, 0x83, 0x8f)};
  const int n = static_cast<int>(std::size(colours));
  // The double modulo keeps the index in 0..n-1 even for a number below the base: with six
  // colours, an icon of base - 1 gives (-1 % 6 + 6) % 6 = 5, the last colour.
  painter.setBrush(colours[((icon - chipdb::kSelectorIconBase) % n + n) % n]);
  painter.setPen(Qt::NoPen);
  // A rounded body from y 3 to 13; the loop below adds pin strokes at x = 3, 6, 9 and 12, four
  // above it and four below it.
  painter.drawRoundedRect(QRectF(1, 3, 14, 10), 2, 2);
  painter.setPen(Qt::white);
  for (int x = 3; x <= 12; x += 3) {
    painter.drawLine(x, 1, x, 3);
    painter.drawLine(x, 13, x, 15);
  }
  // Ends the painting before the pixmap is handed to QIcon, so the icon gets the finished picture.
  painter.end();
  // Stores the new icon under its number and returns it in one step.
  return cache[icon] = QIcon(pixmap);
}

// The object name is the same Latin-1 text as the caption, so the box can later be found by that
// name.
QCheckBox* CheckBox(const char* name, QWidget* parent, bool checked = false) {
  auto* box = new QCheckBox(QString::fromLatin1(name), parent);
  box->setObjectName(name);
  box->setChecked(checked);
  return box;
}

// The menu items of the twelve command keys, in the settings' order.
constexpr const char* kKeyActions[ConfigPage::kKeys] = {
    "EraseChip1",  "BlankCheck1",  "ReadSignature1", "ReadFlash1", "ReadEeprom1", "WriteFlash1",
    "WriteEEprom1", "VerifyFlash1", "VerifyEEprom1", "ProgramFuse1", "LockChip1", "Auto1"};

// `content` (named `name`) inside a frameless scroll area that gives it its
// natural size when there is room and scroll bars when there is not.
QScrollArea* Scrolling(QWidget* content, const char* name) {
  // The content keeps `name`; the scroll area itself gets its name later from addPage, or keeps
  // none.
  content->setObjectName(name);
  auto* area = new QScrollArea;
  area->setFrameShape(QFrame::NoFrame);
  // Lets the content stretch to fill the area when the area is larger than the content's size
  // hint; below that size the scroll bars take over.
  area->setWidgetResizable(true);
  area->setWidget(content);
  return area;
}

// A label whose object name is `name` and whose first text is `text`.
QLabel* Label(const char* name, const QString& text, QWidget* parent) {
  auto* label = new QLabel(text, parent);
  label->setObjectName(name);
  return label;
}

}  // namespace

static const TProgram::CommandEntry* CommandTable(size_t& count);

// The controller is created in the initialiser list, so its signals can be connected at the end of
// the body. BuildMenus comes first because the side panel and the CONFIG page's key links find
// their actions by object name.
TProgram::TProgram(WindowOptions options, QWidget* parent)
    : QMainWindow(parent), options_(std::move(options)), controller_(std::make_unique<StationController>(this)) {
  setObjectName("Program");
  resize(860, 640);
  BuildMenus();

  auto* central = new QWidget(this);
  auto* row = new QHBoxLayout(central);
  row->setContentsMargins(4, 4, 4, 4);
  {
    // The side panel keeps its width and scrolls up and down.
    QScrollArea* side = Scrolling(BuildSidePanel(), "CategoryButtons1");
    side->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    side->setFixedWidth(sidePanel_->maximumWidth() + side->verticalScrollBar()->sizeHint().width());
    row->addWidget(side);
  }
  page_ = new QTabWidget(central);
  page_->setObjectName("Page");
  // Each page gets its object name, and its tab text starts as that same name.
  auto addPage = [this](QWidget* page, const char* name) {
    page->setObjectName(name);
    page_->addTab(page, QString::fromLatin1(name));
  };
  // Pages with a natural size of their own scroll below it, so that the
  // window fits a small screen (1366x768 at 150 %); the editor and the
  // readme scroll by themselves.
  addPage(Scrolling(BuildProgramPage(), "ProgramPage"), "TabSheet1");
  // The buffer page is added without a scroll area; its editor scrolls by itself.
  bufferPage_ = new BufferPage(*this, page_);
  addPage(bufferPage_, "TabSheet2");
  checkioPage_ = new CheckioPage(*this, page_);
  addPage(Scrolling(checkioPage_, "CheckioPage"), "TabSheet3");
  {
    // The named wirings of the data folder fill the CONFIG page's Wiring lists.
    std::vector<station::NamedWiring> wirings;
    std::string wiringError;
    // A failed load leaves the wiring lists empty rather than partly filled, and the error text is
    // dropped.
    if (!station::LoadWirings(chipdb::FindDataFolder(options_.dataDir), wirings, wiringError)) wirings.clear();
    configPage_ = new ConfigPage(std::move(wirings), this);
    // Each command key's action is linked to the CONFIG page. KeyChanged carries the key's index,
    // and each lambda acts only on its own: changing key 5 sets the shortcut of WriteFlash1 alone.
    for (int n = 0; n < ConfigPage::kKeys; ++n)
      if (QAction* action = findChild<QAction*>(kKeyActions[n]))
        connect(configPage_, &ConfigPage::KeyChanged, action, [action, n](int changed, const QKeySequence& keys) {
          if (changed == n) action->setShortcut(keys);
        });
    // Everything in lockedWhileBusy_ is disabled by UpdateEnabled while an operation runs.
    lockedWhileBusy_ << configPage_->LockedWhileBusy();
  }
  addPage(Scrolling(configPage_, "ConfigPage"), "TabSheet4");
  programmer_ = new ProgrammerControls(*this);
  addPage(BuildReadmePage(), "TabSheet5");
  row->addWidget(page_, 1);
  setCentralWidget(central);
  BuildStatusBar();
  // The fuse dialog is built over db_.fuseDialog, the same model the guarded fuse and Auto
  // operations capture.
  form1_ = new TForm1(this);
  form2_ = new TForm2(*this, db_.fuseDialog);
  fileWatch_ = new FileWatch(*this);
  // Needs *choices_, which BuildProgramPage set, so it must come after the PROGRAM page is built.
  // This object and the next two are not kept in a member.
  new ImageControls(*this, *choices_);
  recent_ = new RecentFiles(*this);
  productionRecord_ = new ProductionRecordControls(*this);
  new FileDrop(*this);
  new GangPage(*this);

  // Escape stops the running operation through the controller.
  auto* esc = new QShortcut(QKeySequence(Qt::Key_Escape), this);
  connect(esc, &QShortcut::activated, this, &TProgram::StopOperation);

  StationController* controller = controller_.get();
  connect(controller, &StationController::status, this, [this](int panel, const QString& text) {
    // Only panels 0..4 exist, matching the five labels BuildStatusBar creates; other numbers are
    // dropped.
    if (panel >= 0 && panel < 5 && statusPanels_[panel]) statusPanels_[panel]->setText(text);
  });
  connect(controller, &StationController::progressVisible, this, [this](bool v) { progress_->setVisible(v); });
  connect(controller, &StationController::progressRange, this, [this](int max) {
    // A maximum of 0 becomes 1, since a QProgressBar whose minimum and maximum are both 0 shows a
    // busy indicator instead of a value.
    progress_->setMaximum(std::max(max, 1));
    progress_->setValue(0);
  });
  connect(controller, &StationController::progress, this, [this](int p) { progress_->setValue(p); });
  // The phase, bytes done of the total and the rate, in the status text.
  connect(controller, &StationController::phase, this, [this](const QString& text) {
    if (statusPanels_[1]) statusPanels_[1]->setText(text);
  });
  connect(controller, &StationController::logLine, this, &TProgram::AddLogLine);
  connect(&controller->Port(), &QtOperatorPort::BeepRequested, this, [] { QApplication::beep(); });
  connect(controller, &StationController::operationStarted, this, &TProgram::UpdateEnabled);
  connect(controller, &StationController::operationEnded, this, &TProgram::OnOperationEnded);
  // A programmer that arrived while the operation ran is identified now that the station is free;
  // the outcome is then passed on to this window's own listeners.
  connect(controller, &StationController::operationFinished, this, [this](int outcome) {
    if (identifyPending_) IdentifyProgrammer();
    emit OperationFinished(outcome);
  });
}

TProgram::~TProgram() {
  // Deleted before the watch it reads, so no notifier is left on a closed descriptor.
  delete watchNotifier_;  // before the watch whose descriptor it watches
  watchNotifier_ = nullptr;
  // The operation's `after` may touch the pages: nothing is signalled from here on.
  controller_->disconnect();
  // The controller is destroyed here, while the pages it might reach still exist.
  controller_.reset();
}

// Chooses the English or the Chinese form of a text by the language set at start and decodes it as
// UTF-8.
QString TProgram::T(const Text& text) const { return QString::fromUtf8(Tr(text, chinese_)); }

QString TProgram::TitleText() const {
  // One version everywhere: the project's, as `quorvel --version` says it.
  QString title = QStringLiteral("Quorvel " QUORVEL_VERSION);
  // A simulated station adds its mark to the title, so a simulation is never taken for real
  // hardware.
  if (options_.simulate) title += T(wtxt::kSimulatedTitle);
  return title;
}

// Applies to the menu bar's top entries: the letter is the first one of the object name. For
// example "File" named File1 becomes "&File", and a Chinese caption becomes its text followed by
// "(&F)".
void TProgram::AddAccessKeys() {
  // Alt and the first letter of the menu's (English) name opens it; the
  // Chinese captions carry the letter after the text, as is usual there.
  for (QAction* entry : menuBar()->actions()) {
    QString text = entry->text();
    const QString name = entry->menu() ? entry->menu()->objectName() : entry->objectName();
    // Entries that already carry an ampersand are skipped, so running this a second time adds
    // nothing.
    if (text.isEmpty() || text.contains('&') || name.isEmpty()) continue;
    const QChar letter = name.front().toUpper();
    if (!chinese_ && text.startsWith(letter, Qt::CaseInsensitive)) text.prepend('&');
    else text += QStringLiteral("(&") + letter + ')';
    entry->setText(text);
  }
}

// ---- Commands ---------------------------------------------------------------

// Function keys for the frequent commands, Shift with the EEPROM and lock
// ones beside their Flash and fuse counterparts; F1 (help) and F10 (the menu
// bar on many desktops) stay free, and no Ctrl key of the editors is taken.
// In the table's order, which is the order of HotKey1..HotKey12.
constexpr int kF = 0x6F;  // F1 is virtual key 0x70
constexpr int kShift = 0x2000;

// A function-local static array whose order is HotKey1..HotKey12 and the order of kKeyActions;
// SettleHotKeys and GlobalHotkeyPressed index by that position.
static const TProgram::CommandEntry* CommandTable(size_t& count) {
  static const TProgram::CommandEntry table[] = {
      {CommandId::EraseChip, "EraseChip1", Control::EraseChip1, EraseChip, kF + 7},
      {CommandId::BlankCheck, "BlankCheck1", Control::BlankCheck1, BlankCheck, kF + 8},
      {CommandId::ReadSignature, "ReadSignature1", Control::ReadSignature1, ReadSignature, kF + 2},
      {CommandId::ReadFlash, "ReadFlash1", Control::ReadFlash1, ReadFlash, kF + 3},
      {CommandId::ReadEeprom, "ReadEeprom1", Control::ReadEeprom1, ReadEeprom, kShift | (kF + 3)},
      {CommandId::WriteFlash, "WriteFlash1", Control::WriteFlash1, WriteFlash, kF + 4},
      {CommandId::WriteEeprom, "WriteEEprom1", Control::WriteEEprom1, WriteEeprom, kShift | (kF + 4)},
      {CommandId::VerifyFlash, "VerifyFlash1", Control::VerifyFlash1, VerifyFlash, kF + 6},
      {CommandId::VerifyEeprom, "VerifyEEprom1", Control::VerifyEEprom1, VerifyEeprom, kShift | (kF + 6)},
      {CommandId::ProgramFuse, "ProgramFuse1", Control::ProgramFuse1, ProgramFuses, kF + 9},
      {CommandId::LockChip, "LockChip1", Control::LockChip1, LockChip, kShift | (kF + 9)},
      // Auto has no control of its own: the part offers it with its button.
      {CommandId::Auto, "Auto1", Control::kCount, [](ProgrammingContext& c) { return RunAuto(c); }, kF + 5},
  };
  // Twelve rows, one per command key.
  count = std::size(table);
  return table;
}

// A linear scan over the twelve rows; an id not in the table gives nullptr.
const TProgram::CommandEntry* TProgram::EntryFor(CommandId id) const {
  size_t count = 0;
  const CommandEntry* table = CommandTable(count);
  for (size_t i = 0; i < count; ++i)
    if (table[i].id == id) return &table[i];
  return nullptr;
}

// Called by menu items, side buttons, the Auto button and hotkeys alike. It returns false without
// a message for every refusal except a busy station and an image write without Flash data.
bool TProgram::StartCommand(CommandId id) {
  // Refused like the frame refuses a second operation: nothing is touched,
  // no box, and the running one goes on.
  if (Busy()) {
    controller_->RefuseBusy();
    return false;
  }
  const CommandEntry* entry = EntryFor(id);
  if (!entry || !HasStation()) return false;
  ProgrammingContext& ctx = Context();
  // The part's offer is checked only when a chip is selected.
  if (ctx.ChipSelected && !Offered(*entry)) return false;
  // The menu text with its access-key ampersand removed, passed to the controller as the step's
  // name.
  const QString step = commandActions_[id] ? commandActions_[id]->text().remove('&') : QString();
  // Auto in image mode needs Flash data; ImageWriteHasData logs and shows the error itself.
  if (id == CommandId::Auto && !ImageWriteHasData()) return false;
  // The fuse writes go through the guard, which judges them by the part's fuse names.
  if (id == CommandId::ProgramFuse)
    return StartOperation([model = db_.fuseDialog](ProgrammingContext& c) { return GuardedProgramFuse(c, model); },
                          {}, step);
  if (id == CommandId::Auto) {
    // The production record is opened, and the device's serial number
    // taken from it, before anything is sent.
    CopyOptionsToContext();
    if (!productionRecord_->BeforeAuto()) return false;
    // The production panel counts the device the run reached; the record keeps it.
    auto report = std::make_shared<AutoReport>();
    auto result = std::make_shared<Result>();
    const bool started = StartOperation(
        [model = db_.fuseDialog, report, result](ProgrammingContext& c) {
          *result = GuardedAuto(c, model, report.get());
          // The controller needs only the outcome; the full result is kept for the production
          // record.
          return result->outcome;
        },
        [this, report, result](Outcome outcome) {
          production_->Record(*report, outcome);
          productionRecord_->AfterAuto(*report, *result);
        },
        step);
    // When the start is refused, `after` never runs, so the record is told here with a Busy
    // outcome.
    if (!started) {
      result->outcome = Outcome::Busy;  // gives the serial number back
      productionRecord_->AfterAuto(*report, *result);
    }
    return started;
  }
  return StartOperation(entry->handler, {}, step);
}

// Any caller meets the same busy and station checks as StartCommand.
bool TProgram::StartOperation(std::function<Outcome(ProgrammingContext&)> body, std::function<void(Outcome)> after,
                              const QString& step) {
  if (Busy()) {
    controller_->RefuseBusy();
    return false;
  }
  if (!HasStation()) return false;
  // The widgets' values enter the context right before the run, so the operation sees the choices
  // of this moment.
  CopyOptionsToContext();
  return controller_->Run(std::move(body), std::move(after), step);
}

// Replacing the watch deletes the old notifier first; the new one fires whenever the watch's
// descriptor has something to read.
void TProgram::WatchDevices(std::unique_ptr<DeviceWatch> watch) {
  delete watchNotifier_;
  watch_ = std::move(watch);
  watchNotifier_ = new QSocketNotifier(watch_->Fd(), QSocketNotifier::Read, this);
  connect(watchNotifier_, &QSocketNotifier::activated, this, [this] {
    // An empty batch of device events changes nothing.
    if (watch_->Take().empty()) return;
    // While busy, the identification waits for operationFinished.
    if (Busy()) identifyPending_ = true;  // the station belongs to the operation now
    else IdentifyProgrammer();
  });
}

// The pending flag is cleared first, so a deferred request runs at most once.
void TProgram::IdentifyProgrammer() {
  identifyPending_ = false;
  if (Busy() || !HasStation()) return;
  // Counts only the calls that get past the busy and station checks; the first of them is the
  // start-up one.
  ++identifications_;
  if (programmer_->Identify()) return;  // the HID programmer: its model line
  QString line = T(wtxt::kNoProgrammerLine);
  if (const auto entry = Station().InUse()) {
    // A programmer family not listed below is logged as HID.
    const Text* family = &wtxt::kFamilyHid;
    switch (entry->family) {
      case station::ProgrammerFamily::HidProgrammer:
        family = entry->model == station::HidModel::HighVoltage ? &wtxt::kFamilyHidHv : &wtxt::kFamilyHid;
        break;
      case station::ProgrammerFamily::HidBootLoader: family = &wtxt::kFamilyBoot; break;
      case station::ProgrammerFamily::Usbasp: family = &wtxt::kFamilyUsbasp; break;
      case station::ProgrammerFamily::ParallelCable: family = &wtxt::kFamilyLpt; break;
      case station::ProgrammerFamily::SerialCable: family = &wtxt::kFamilySerial; break;
    }
    line = T(wtxt::kProgrammerLine).arg(T(*family), Q(entry->id));
  }
  // The log gets a line only when the programmer line differs from the last one, so repeated
  // device events with the same programmer stay quiet.
  if (line == lastProgrammerLine_) return;
  lastProgrammerLine_ = line;
  AddLogLine(line, static_cast<int>(LogColour::Default));
  // Once, at start: where to read why none was found.
  if (identifications_ == 1 && line == T(wtxt::kNoProgrammerLine))
    AddLogLine(DoctorHintLine(chinese_), static_cast<int>(LogColour::Default));
}

void TProgram::StopOperation() { controller_->Stop(); }

void TProgram::OnOperationEnded(int outcome) {
  // The bar is left at the port's last reported progress.
  progress_->setValue(Port().LastProgress());
  // Some operations (the image downloads) leave their working text behind.
  if (static_cast<Outcome>(outcome) == Outcome::Done) statusPanels_[1]->setText(T(txt::kReady));
  ProgrammingContext& ctx = Context();
  // A signature read during the operation updates the label, or the log when the chip differs from
  // the part.
  if (ctx.LastSignature) ShowSignatureRead(*ctx.LastSignature);
  ShowBufferLabels();
  UpdateEnabled();
}

// Returns true for every command except an image write with Program FLASH ticked and no Flash data
// loaded.
bool TProgram::ImageWriteHasData() {
  // Only Write Image (Auto in image mode) with "Program FLASH" ticked.
  if (!choices_->WritesImage()) return true;
  if (Context().FlashDataLength > 0) return true;
  // An image without its program would report success and program nothing.
  const QString text = T(wtxt::kImageWithoutFlash);
  AddLogLine(QString::fromStdString(FormatLogLine(text.toStdString())), static_cast<int>(LogColour::Red));
  // The box's caption always uses the English form of the error caption.
  Port().MessageBox(txt::kCaptionError.en, text.toStdString(), BoxIcon::Error);
  return false;
}

void TProgram::ShowSignatureRead(const std::array<uint8_t, 3>& read) {
  const ProgrammingContext& ctx = Context();
  const QString text = Q(FormatSignature(read));
  const QString own = Q(FormatSignature(ctx.ChipInfo.Signature));
  // With no chip selected, no part, or a match, the label shows what was read.
  if (!ctx.ChipSelected || !ctx.CurrentChip || text == own) {
    signature_->setText(text);
    return;
  }
  // Another chip in the socket: the label keeps saying what the selected
  // part has, so that it is never taken for the part's own; the log says
  // what was read.
  signature_->setText(own);
  AddLogLine(QString::fromStdString(
                 FormatLogLine(T(wtxt::kSignatureRead).arg(text, Q(ctx.CurrentChip->Name), own).toStdString())),
             static_cast<int>(LogColour::Red));
}

bool TProgram::ChangedDownChecked() const { return choices_->Chosen().changedDown; }

// Auto's row has Control::kCount, not a real control, so it is judged by whether the part has the
// command at all.
bool TProgram::Offered(const CommandEntry& entry) const {
  if (entry.id == CommandId::Auto) return db_.commands.HasCommand(CommandId::Auto);
  return db_.commands.Enabled(entry.control);
}

// Copies the PROGRAM page's choices, the speed slider, the programmer buttons and the CONFIG
// page's wiring into the context for the next operation.
void TProgram::CopyOptionsToContext() {
  ProgrammingContext& ctx = Context();
  ctx.AutoChecked = choices_->Checked();
  ctx.AutoEnabled = OfferedSteps(db_.commands);
  const ProgramOptions chosen = choices_->Chosen();
  ctx.ImageCountLimited = chosen.imageCountLimited;
  ctx.ImageCount = chosen.imageCount;
  OperationOptions& options = ctx.Options;
  // The slider's range is 1 to 5.
  options.speedPosition = setSpeed_->value();
  options.enabledXtal = chosen.enabledXtal;
  options.highSpeed = chosen.highSpeed;
  options.preverify = chosen.preverify;
  // The programmer button's image property: 1 when the settings chose PRGType 1, else 0.
  options.highVoltage = toolButton15_->property("image").toInt();
  // The cable's wiring as the CONFIG page shows it now (its port stays the
  // one the station opened at start).
  station::CableSettings cables = Station().Config().cables;
  cables.cableKind = toolButton17_->property("image").toInt();
  TakeWiring(cables, configPage_->Parallel(), configPage_->Serial());
  ctx.Cable = station::ToCableConfig(cables);
}

// Derives every command's enabled state from three facts: an operation is running, a chip is
// selected, and the part offers the command.
void TProgram::UpdateEnabled() {
  const bool busy = Busy();
  const bool chip = HasStation() && Context().ChipSelected;
  size_t count = 0;
  const CommandEntry* table = CommandTable(count);
  for (size_t i = 0; i < count; ++i) {
    if (QAction* action = commandActions_[table[i].id]) action->setEnabled(!busy && chip && Offered(table[i]));
  }
  choices_->Enable(db_.commands, busy);
  // The file, project and record actions are matched by object name and stay usable whenever
  // nothing runs, chip or not.
  for (QAction* action : findChildren<QAction*>()) {
    const QString name = action->objectName();
    if (name == "LoadFlash1" || name == "LoadEeprom1" || name == "SaveFlash1" || name == "SaveEeprom1" ||
        name == "OpenProject1" || name == "SaveProject1" || name == "RecordFile1" || name == "RecordServer1" ||
        name == "RecordOff1")
      action->setEnabled(!busy);
  }
  readSign_->setEnabled(!busy && chip && db_.commands.Enabled(Control::ReadSignature1));
  eraseBotton_->setEnabled(!busy && chip && db_.commands.Enabled(Control::EraseButton));
  // The Auto button needs a chip and the part's Auto command.
  startButton_->setEnabled(!busy && chip && db_.commands.HasCommand(CommandId::Auto));
  for (QWidget* widget : lockedWhileBusy_) widget->setEnabled(!busy);
  // Stop is the one control enabled only while busy.
  stopButton_->setEnabled(busy);
  // The Command buttons of the side panel follow their menu items.
  for (QToolButton* button : commandButtonHost_->findChildren<QToolButton*>()) {
    if (QAction* action = button->defaultAction()) button->setEnabled(action->isEnabled());
  }
}

// ---- Menus and side panel -----------------------------------------------------

void TProgram::BuildMenus() {
  // Makes an action whose text and object name start as `name`, connects it and adds it to the
  // menu.
  auto action = [this](QMenu* menu, const char* name, auto slot) {
    auto* a = new QAction(QString::fromLatin1(name), this);
    a->setObjectName(name);
    connect(a, &QAction::triggered, this, slot);
    menu->addAction(a);
    return a;
  };
  QMenu* file = menuBar()->addMenu("File");
  file->setObjectName("File1");
  action(file, "LoadFlash1", [this] { LoadFileDialog(false); });
  action(file, "LoadEeprom1", [this] { LoadFileDialog(true); });
  action(file, "OpenProject1", [this] { OpenProject1Click(*this); });
  file->addSeparator();
  action(file, "SaveFlash1", [this] { SaveFileDialog(false); });
  action(file, "SaveEeprom1", [this] { SaveFileDialog(true); });
  action(file, "SaveProject1", [this] { SaveProject1Click(*this); });
  file->addSeparator();
  // Quit goes through close(), so closeEvent saves the settings or asks about a running operation.
  action(file, "Exit1", [this] { close(); })->setShortcut(QKeySequence::Quit);

  QMenu* command = menuBar()->addMenu("Command");
  command->setObjectName("Command1");
  size_t count = 0;
  const CommandEntry* table = CommandTable(count);
  for (size_t i = 0; i < count; ++i) {
    const CommandId id = table[i].id;
    // commandActions_ is filled here; StartCommand, UpdateEnabled, RebuildCommandButtons and
    // SettleHotKeys read it later.
    commandActions_[id] = action(command, table[i].action, [this, id] { StartCommand(id); });
    // A separator after Verify Flash (Verify EEPROM opens the next group) and after Lock Chip
    // (Auto stands alone).
    if (id == CommandId::VerifyFlash || id == CommandId::LockChip) command->addSeparator();
  }

  QMenu* help = menuBar()->addMenu("Help");
  help->setObjectName("Help1");
  action(help, "ProgrammerDoctor1", [this] { ShowDoctorDialog(this, chinese_); });

  // About sits on the menu bar itself, without a menu.
  auto* about = new QAction("About", this);
  about->setObjectName("About1");
  connect(about, &QAction::triggered, this, &TProgram::About1Click);
  menuBar()->addAction(about);
}

QWidget* TProgram::BuildSidePanel() {
  sidePanel_ = new QWidget(this);
  sidePanel_->setObjectName("CategoryButtons1");
  sidePanel_->setMinimumWidth(150);
  sidePanel_->setMaximumWidth(190);
  auto* column = new QVBoxLayout(sidePanel_);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(2);
  // A bold header label over each group of buttons.
  auto category = [this, column](const char* name, const char* text) {
    auto* header = Label(name, QString::fromLatin1(text), sidePanel_);
    header->setStyleSheet("QLabel { font-weight: bold; background: palette(mid); padding: 3px; }");
    column->addWidget(header);
  };
  // Each button mirrors an existing action, so it runs and enables like the menu item.
  auto item = [this](QVBoxLayout* into, QAction* action) {
    auto* button = new QToolButton(sidePanel_);
    button->setDefaultAction(action);
    button->setToolButtonStyle(Qt::ToolButtonTextOnly);
    button->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    button->setAutoRaise(true);
    into->addWidget(button);
  };
  category("CategoryFile", "File");
  // These actions must already exist, which is why BuildMenus runs first.
  for (const char* name : {"LoadFlash1", "LoadEeprom1", "OpenProject1", "SaveFlash1", "SaveEeprom1", "SaveProject1"})
    item(column, findChild<QAction*>(name));
  category("CategoryCommand", "Command");
  // This host holds only the command buttons; RebuildCommandButtons empties and refills it on each
  // selection.
  commandButtonHost_ = new QWidget(sidePanel_);
  commandButtons_ = new QVBoxLayout(commandButtonHost_);
  commandButtons_->setContentsMargins(0, 0, 0, 0);
  commandButtons_->setSpacing(2);
  column->addWidget(commandButtonHost_);
  // The stretch keeps the buttons at the top of the panel.
  column->addStretch(1);
  return sidePanel_;
}

void TProgram::RebuildCommandButtons() {
  // The "Command" category is rebuilt on every selection, with the commands
  // the part description offers, captioned in the interface language.
  for (QToolButton* old : commandButtonHost_->findChildren<QToolButton*>()) delete old;
  for (const chipdb::CommandButton& b : db_.commands.buttons) {
    // A part's button whose command has no menu action is left out.
    QAction* action = commandActions_[b.id];
    if (!action) continue;
    auto* button = new QToolButton(commandButtonHost_);
    // For example the erase command's button is named "EraseChip1Click".
    if (const CommandEntry* entry = EntryFor(b.id)) button->setObjectName(QString::fromLatin1(entry->action) + "Click");
    button->setDefaultAction(action);
    button->setText(T(b.caption));
    button->setToolButtonStyle(Qt::ToolButtonTextOnly);
    button->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    button->setAutoRaise(true);
    // The menu item's text must not replace the part's caption.
    connect(action, &QAction::changed, button, [button, caption = T(b.caption)] { button->setText(caption); });
    commandButtons_->addWidget(button);
  }
}

// ---- Pages ------------------------------------------------------------------

QWidget* TProgram::BuildProgramPage() {
  auto* page = new QWidget(this);
  auto* grid = new QGridLayout(page);

  // Select Chip: the selector with its catalogue menu, the signature.
  auto* select = new QGroupBox("Select Chip", page);
  select->setObjectName("GroupBox5");
  groupBox5_ = select;
  // The window's eventFilter sees the group box's double-click, which writes the chip list.
  select->installEventFilter(this);
  auto* selectLayout = new QGridLayout(select);
  comboBox1_ = new QComboBox(select);
  comboBox1_->setObjectName("ComboBox1");
  comboBox1_->setMaxVisibleItems(24);
  comboBox1_->setMinimumContentsLength(14);
  popupMenu3_ = new QMenu(this);
  popupMenu3_->setObjectName("PopupMenu3");
  // A right-click on the selector or its group box opens the catalogue menu at the click point.
  for (QWidget* w : {static_cast<QWidget*>(comboBox1_), static_cast<QWidget*>(select)}) {
    w->setContextMenuPolicy(Qt::CustomContextMenu);
    connect(w, &QWidget::customContextMenuRequested, this,
            [this, w](const QPoint& at) { popupMenu3_->popup(w->mapToGlobal(at)); });
  }
  auto* catalogue = new QToolButton(select);
  catalogue->setObjectName("CatalogueButton");
  catalogue->setText(QStringLiteral("…"));
  catalogue->setMenu(popupMenu3_);
  catalogue->setPopupMode(QToolButton::InstantPopup);
  // activated fires only on the user's choice, so AfterSelection's setCurrentIndex does not come
  // back here. While busy the choice is ignored.
  connect(comboBox1_, &QComboBox::activated, this, [this](int index) {
    if (Busy()) return;
    chipdb::ComboBox1DropDown(Context(), db_);
    db_.selector.itemIndex = index;
    chipdb::SelectPart(Context(), db_);
    AfterSelection();
  });
  selectLayout->addWidget(comboBox1_, 0, 0, 1, 2);
  // SpeedButton2, beside the catalogue's button: the chip picture beside the
  // main window, or away again.
  auto* speedButton2 = new QToolButton(select);
  speedButton2->setObjectName("SpeedButton2");
  speedButton2->setIcon(style()->standardIcon(QStyle::SP_FileDialogContentsView));
  connect(speedButton2, &QToolButton::clicked, this, [this] { ToggleChipPicture(*this, *form1_); });
  auto* selectButtons = new QHBoxLayout;
  selectButtons->setSpacing(2);
  selectButtons->addWidget(catalogue);
  selectButtons->addWidget(speedButton2);
  selectButtons->addStretch(1);
  selectLayout->addLayout(selectButtons, 0, 2);
  selectLayout->addWidget(new QLabel("Signature:", select), 1, 0);
  signature_ = Label("Signature", "-- : -- : --", select);
  signature_->setTextInteractionFlags(Qt::TextSelectableByMouse);
  selectLayout->addWidget(signature_, 1, 1);
  readSign_ = new QPushButton("Read", select);
  readSign_->setObjectName("ReadSign");
  connect(readSign_, &QPushButton::clicked, this, &TProgram::ReadSignature1Click);
  selectLayout->addWidget(readSign_, 1, 2);
  grid->addWidget(select, 0, 0);
  lockedWhileBusy_ << select;

  // The programmer: model, adapter, speed.
  auto* programmer = new QGroupBox("Programmer", page);
  programmer->setObjectName("GroupBoxProgrammer");
  auto* progLayout = new QGridLayout(programmer);
  toolButton15_ = new QToolButton(programmer);
  toolButton15_->setObjectName("ToolButton15");
  // The image property records the programmer type, 0 or 1, and CopyOptionsToContext reads it as
  // highVoltage.
  toolButton15_->setProperty("image", 0);
  toolButton17_ = new QToolButton(programmer);
  toolButton17_->setObjectName("ToolButton17");
  // The cable button's image property: 2 by default, 4 for the parallel cable and 5 for the serial
  // one.
  toolButton17_->setProperty("image", 2);
  setSpeed_ = new QSlider(Qt::Horizontal, programmer);
  setSpeed_->setObjectName("SetSpeed");
  setSpeed_->setRange(1, 5);
  setSpeed_->setValue(1);
  setSpeed_->setTickPosition(QSlider::TicksBelow);
  progLayout->addWidget(toolButton15_, 0, 0);
  progLayout->addWidget(toolButton17_, 0, 1);
  progLayout->addWidget(new QLabel("Speed", programmer), 1, 0);
  progLayout->addWidget(setSpeed_, 1, 1);
  auto* powerOn = CheckBox("PowerOn", programmer);
  // The power boxes stay disabled here; nothing on this page enables them.
  powerOn->setEnabled(false);  // target power comes with the programmer's identity
  progLayout->addWidget(powerOn, 2, 0);
  auto* powerSelect = CheckBox("PowerSelect", programmer);
  powerSelect->setEnabled(false);
  progLayout->addWidget(powerSelect, 2, 1);
  grid->addWidget(programmer, 0, 1);
  lockedWhileBusy_ << programmer;

  // Program State: what the buffers hold and what the chip showed.
  auto* state = new QGroupBox("Program State", page);
  state->setObjectName("GroupBoxState");
  auto* stateLayout = new QFormLayout(state);
  flashFileSize_ = Label("FlashFileSize", "Flash:0/0", state);
  eeFileSize_ = Label("EEFileSize", "Eprom:0/0", state);
  checkSum_ = Label("CheckSum", "CheckSum = FFFF", state);
  fuseVal1_ = Label("Fuse_val1", "", state);
  fuseVal2_ = Label("Fuse_Val2", "", state);
  // A double-click on either size label asks before clearing that buffer.
  for (QLabel* l : {flashFileSize_, eeFileSize_}) {
    l->installEventFilter(this);
    l->setToolTip("Double-click: clear the buffer");
  }
  stateLayout->addRow(flashFileSize_);
  stateLayout->addRow(eeFileSize_);
  stateLayout->addRow(checkSum_);
  stateLayout->addRow("Prewritten fuse:", fuseVal1_);
  stateLayout->addRow("Fuse:", fuseVal2_);
  // A click on a value field opens the fuse and lock dialog with its values;
  // "..." opens it with the fuse and lock values together.
  lockVal_ = Label("Lock_Val", "0xFF", state);
  auto* speedButton3 = new QToolButton(state);
  speedButton3->setObjectName("SpeedButton3");
  speedButton3->setText("...");
  connect(speedButton3, &QToolButton::clicked, this, [this] { form2_->Open(FuseDialogMode::All); });
  lockedWhileBusy_ << speedButton3;
  // A click, taken on mouse release by eventFilter, opens the fuse dialog in the mode of the field
  // clicked.
  for (QLabel* l : {fuseVal1_, fuseVal2_, lockVal_}) {
    l->installEventFilter(this);
    l->setCursor(Qt::PointingHandCursor);
  }
  auto* lockRow = new QHBoxLayout;
  lockRow->addWidget(lockVal_, 1);
  lockRow->addWidget(speedButton3);
  stateLayout->addRow("Lock:", lockRow);
  grid->addWidget(state, 0, 2);

  // Programming (the Auto panel) and Options.
  choices_ = new ProgramChoices(page);
  startButton_ = choices_->AutoButton();
  stopButton_ = choices_->StopButton();
  eraseBotton_ = choices_->EraseButton();
  connect(stopButton_, &QPushButton::clicked, this, &TProgram::StopOperation);
  connect(eraseBotton_, &QPushButton::clicked, this, &TProgram::EraseChip1Click);
  grid->addWidget(choices_->Programming(), 1, 0);
  grid->addWidget(choices_->Options(), 1, 1);
  production_ = new ProductionPanel(*this, page);
  grid->addWidget(production_, 1, 2);
  // Only the Options panel is locked as a whole; the Programming panel's buttons are enabled one
  // by one in UpdateEnabled.
  lockedWhileBusy_ << choices_->Options();
  connect(startButton_, &QPushButton::clicked, this, [this] { StartCommand(CommandId::Auto); });

  // The log, newest line on top.
  richEdit1_ = new QTextEdit(page);
  richEdit1_->setObjectName("RichEdit1");
  richEdit1_->setReadOnly(true);
  grid->addWidget(richEdit1_, 2, 0, 1, 3);
  // The log takes the height the panels above leave.
  grid->setRowStretch(2, 1);
  return page;
}

QWidget* TProgram::BuildReadmePage() {
  // Filled by ShowReadme.
  memo2_ = new QPlainTextEdit(this);
  memo2_->setObjectName("Memo2");
  memo2_->setReadOnly(true);
  return memo2_;
}

void TProgram::BuildStatusBar() {
  QStatusBar* bar = statusBar();
  bar->setObjectName("StatusBar1");
  // Panels 0..3 with their minimum widths and first texts; the controller's status signal
  // addresses them by these indices.
  const int widths[] = {50, 150, 55, 60};
  const char* texts[] = {"State", "Ready", "Use Times", "00:00:00"};
  for (int i = 0; i < 4; ++i) {
    statusPanels_[i] = Label(QString("StatusPanel%1").arg(i).toLatin1().constData(), texts[i], bar);
    statusPanels_[i]->setAlignment(Qt::AlignCenter);
    statusPanels_[i]->setMinimumWidth(widths[i]);
    statusPanels_[i]->setFrameShape(QFrame::StyledPanel);
    bar->addWidget(statusPanels_[i]);
  }
  // The progress bar stays hidden until the controller shows it and stretches over the free width.
  progress_ = new QProgressBar(bar);
  progress_->setObjectName("Progress");
  progress_->setVisible(false);
  progress_->setTextVisible(false);
  bar->addWidget(progress_, 1);
  // The last panel: the credit line, in red.
  statusPanels_[4] = Label("StatusPanel4", QString::fromUtf8(kMakerName), bar);
  statusPanels_[4]->setStyleSheet(QString("color: %1").arg(SignalColour(palette(), LogColour::Red).name()));
  bar->addPermanentWidget(statusPanels_[4]);
}

// ---- Start-up -----------------------------------------------------------------

bool TProgram::Start(std::string& error) {
  settingsFile_ = std::make_unique<SettingsFile>(options_.settings.empty() ? DefaultSettingsPath() : options_.settings);
  std::string settingsNote;
  // A settings note is logged only after ShowReadme, which clears the log in English.
  settingsFile_->Load(settings_, settingsNote);
  std::vector<QRect> screens;
  for (const QScreen* screen : QGuiApplication::screens()) screens.push_back(screen->availableGeometry());
  // FitGeometry fits the stored geometry to the screens' available areas before it is applied.
  FitGeometry(settings_, screens);
  if (settings_.FormMax) setWindowState(windowState() | Qt::WindowMaximized);
  else setGeometry(settings_.FormLeft, settings_.FormTop, settings_.FormWidth, settings_.FormHeight);
  // A language given on the command line wins over the locale.
  chinese_ = options_.chinese.value_or(ChineseFromLocale());
  controller_->SetChinese(chinese_);
  ApplyLanguage(this, chinese_);
  bufferPage_->ApplyLanguage(chinese_);
  KeepLayoutsSteady(this);
  // Comes after ApplyLanguage because it reads the translated captions and skips any that already
  // carry an ampersand.
  AddAccessKeys();
  station::StationConfig config = StationConfigFor(options_, chinese_);
  // The cables as the CONFIG page has them (a simulated cable keeps its own).
  station::CableSettings& cables = config.cables;
  // The stored cable type is used only on real hardware and only when it is 4 or 5, the parallel
  // and serial values.
  if (config.hardware == station::HardwareChoice::Real && (settings_.Type == 4 || settings_.Type == 5))
    cables.cableKind = settings_.Type;
  cables.parallelPort = settings_.PrintAddress;
  TakeWiring(cables, ParallelFieldsOf(settings_), SerialFieldsOf(settings_, {}));
  if (!controller_->Build(config, error)) return false;
  ProgrammingContext& ctx = Context();
  // Only the high-voltage model switches to high-voltage mode.
  ctx.IsHvModel = options_.simulate && *options_.simulate == "hv" ? 1 : 0;
  // Auto's "Data Reload" step loads the files again as Load Flash does.
  ctx.ReloadFile = [](ProgrammingContext& c, bool eeprom) {
    if (eeprom) LoadEepromFile(c, c.EepromFileName);
    else LoadFlashFile(c, c.FlashFileName);
  };
  // Calls SettleHotKeys, which needs commandActions_ from BuildMenus.
  ApplySettings();
  recent_->List().Load(settings_.Recent);
  productionRecord_->Load(settings_);
  productionRecord_->SetCommandLine({options_.db, options_.lot, options_.station, options_.operatorName});
  if (ctx.Cable.kind != CableKind::None)
    toolButton17_->setProperty("image", ctx.Cable.kind == CableKind::Parallel ? 4 : 5);
  ShowProgrammerButtons();
  setWindowTitle(TitleText());

  LoadCatalogueIntoSelector();
  ShowReadme();
  if (!settingsNote.empty()) AddLogLine(Q(settingsNote), static_cast<int>(LogColour::Red));
  // std::exchange empties keyClashes_, so each clash is logged once, now that the log holds its
  // start-up text.
  for (const QString& clash : std::exchange(keyClashes_, {})) AddLogLine(clash, static_cast<int>(LogColour::Red));
  RegisterGlobalHotkeys();
  // Programmers arriving and leaving, on real hardware.
  if (!options_.simulate) {
    // Only when a watch can be made; otherwise programmers are identified only at start and after
    // each operation that deferred it.
    if (auto watch = station::MakeUdevDeviceWatch()) WatchDevices(std::move(watch));
  }
  checkioPage_->ApplyLanguage(chinese_);
  form1_->ApplyLanguage(chinese_);
  checkioPage_->Attach();
  // This first call counts as identification 1, which adds the hint when no programmer is found.
  IdentifyProgrammer();
  // Said last, so that it heads the log: nobody takes this for hardware.
  if (options_.simulate) {
    const std::string chip = options_.simChip.empty() ? options_.chip : options_.simChip;
    const QString socket = chip.empty() ? QString() : T(wtxt::kSimulatedChip).arg(Q(chip));
    AddLogLine(T(wtxt::kSimulatedLog).arg(Q(*options_.simulate), socket), static_cast<int>(LogColour::Blue));
  }
  // The first chip: the one named, else the one of the last run.
  bool selected = !options_.chip.empty() && SelectChip(Q(options_.chip));
  if (!selected) {
    ctx.SelectedChipIndex = settings_.CpuType;
    db_.selector.itemIndex = settings_.CpuType;
    selected = chipdb::SelectPart(ctx, db_);
    AfterSelection();
  }
  // Without a chip (or when its part description stopped at a bad number)
  // the start-up ends here.
  if (!selected) return true;
  // The files of the last run: loaded again when "Data Reload" is checked;
  // their paths are the size labels' hints either way.
  ctx.FlashFileName = settings_.FlashFile;
  ctx.EepromFileName = settings_.EepromFile;
  // A missing file is neither loaded nor given as the hint. An existing one is reloaded and
  // watched only with Data Reload ticked.
  if (chipdb::FileExists(settings_.FlashFile)) {
    if (settings_.ReloadBox) LoadFlashFile(ctx, settings_.FlashFile);
    if (settings_.ReloadBox) fileWatch_->Watch(Q(settings_.FlashFile));
    flashFileSize_->setToolTip(Q(settings_.FlashFile));
  }
  if (chipdb::FileExists(settings_.EepromFile)) {
    if (settings_.ReloadBox) LoadEepromFile(ctx, settings_.EepromFile);
    if (settings_.ReloadBox) fileWatch_->Watch(Q(settings_.EepromFile));
    eeFileSize_->setToolTip(Q(settings_.EepromFile));
  }
  ShowBufferLabels();
  return true;
}

// Settles the stored keys against the table's default keys and turns each clash into a log text
// for later.
void TProgram::SettleHotKeys() {
  size_t count = 0;
  const CommandEntry* table = CommandTable(count);
  std::array<int, kCommandKeys> defaults{};
  // Takes at most as many defaults as both the table and the array hold, twelve here.
  for (size_t n = 0; n < count && n < defaults.size(); ++n) defaults[n] = table[n].defaultKey;
  for (const KeyClash& clash : SettleCommandKeys(settings_.HotKey, defaults)) {
    QStringList names;
    // Each name is the clashing command's menu text, without its ampersand.
    for (int n : clash.commands) names << commandActions_[table[n].id]->text().remove('&');
    const QString key = QKeySequence(QtKeyFromShortcut(clash.key)).toString(QKeySequence::NativeText);
    // Said once the log has its start-up text (the reminders replace it).
    keyClashes_ << T(wtxt::kKeyClash).arg(key, names.join(", "), names.front());
  }
}

void TProgram::ApplySettings() {
  SettleHotKeys();
  const WindowSettings& s = settings_;
  // Any PRGType other than 1 shows as 0.
  toolButton15_->setProperty("image", s.PRGType == 1 ? 1 : 0);
  // Only cable types 4 and 5 are kept; any other becomes 2.
  toolButton17_->setProperty("image", s.Type == 4 || s.Type == 5 ? s.Type : 2);
  choices_->Show(s);
  configPage_->SetSaveChipSize(s.Savesize);
  configPage_->ShowUpdateButton(s.updateSelect);
  configPage_->ShowParallel(ParallelFieldsOf(s));
  configPage_->ShowSerial(SerialFieldsOf(s, configPage_->Serial()));
  for (int n = 0; n < ConfigPage::kKeys; ++n)
    configPage_->ShowKey(n, {QKeySequence(QtKeyFromShortcut(s.HotKey[n])), s.CheckBox[n]});
}

void TProgram::SaveSettings() {
  // Nothing is saved before Start made a settings file or when the station failed to build, so a
  // failed start never overwrites the settings.
  if (!settingsFile_ || !HasStation()) return;
  WindowSettings& s = settings_;
  ProgrammingContext& ctx = Context();
  s.PRGType = toolButton15_->property("image").toInt();
  s.Type = toolButton17_->property("image").toInt();
  // An empty selector (index -1) is stored as 0.
  s.CpuType = comboBox1_->currentIndex() < 0 ? 0 : comboBox1_->currentIndex();
  choices_->Store(s);
  s.Savesize = configPage_->SaveChipSize();
  // "update Select" stays as the file has it: the button also shows while a
  // HID programmer is attached, which is no choice to remember.
  StoreCableFields(configPage_->Parallel(), configPage_->Serial(), s);
  s.FlashFile = ctx.FlashFileName;
  s.EepromFile = ctx.EepromFileName;
  productionRecord_->Store(s);
  s.Recent = recent_->List().Stored();
  for (int n = 0; n < ConfigPage::kKeys; ++n) {
    const CommandKeySetting key = configPage_->Key(n);
    // Only the first key of a sequence is kept; an empty one is stored as 0, which
    // RegisterGlobalHotkeys skips.
    s.HotKey[n] = key.keys.isEmpty() ? 0 : ShortcutFromQtKey(key.keys[0].toCombined());
    s.CheckBox[n] = key.global;
  }
  s.FormMax = isMaximized();
  // When not maximised, the normal geometry is stored.
  const QRect frame = isMaximized() ? geometry() : normalGeometry();
  s.FormTop = frame.top();
  s.FormLeft = frame.left();
  s.FormHeight = frame.height();
  s.FormWidth = frame.width();
  std::string error;
  // A failed save is not reported.
  settingsFile_->Save(s, error);
}

// The selector and the catalogue menu are both rebuilt from the database's lists, so calling this
// again replaces rather than adds.
void TProgram::LoadCatalogueIntoSelector() {
  ProgrammingContext& ctx = Context();
  db_.dataDir = chipdb::FindDataFolder(options_.dataDir);
  chipdb::LoadCatalogue(ctx, db_);
  comboBox1_->clear();
  for (const chipdb::SelectorItem& item : db_.selector.items)
    comboBox1_->addItem(SelectorIcon(item.icon), Q(item.text));
  popupMenu3_->clear();
  for (const chipdb::MenuClass& cls : db_.menu.classes) {
    // Three levels: class, type, then each part. A part's action selects by its caption and does
    // nothing while busy.
    QMenu* clsMenu = popupMenu3_->addMenu(Q(cls.caption));
    for (const chipdb::MenuType& type : cls.types) {
      QMenu* typeMenu = clsMenu->addMenu(Q(type.caption));
      for (const chipdb::MenuPart& part : type.parts) {
        const QString caption = Q(part.caption);
        typeMenu->addAction(caption, this, [this, caption] {
          if (!Busy()) SelectChip(caption);
        });
      }
    }
  }
}

void TProgram::ShowReadme() {
  // In English the log is cleared and starts with the four reminders; in Chinese the log keeps
  // what it holds.
  if (!chinese_) {
    richEdit1_->clear();
    for (const Text* line : {&wtxt::kReminder1, &wtxt::kReminder2, &wtxt::kReminder3, &wtxt::kReminder4})
      richEdit1_->append(T(*line));
  }
  QFile file(Q(db_.dataDir) + (chinese_ ? "/readme.txt" : "/readme_e.txt"));
  // With no readme in the data folder the page keeps its text.
  if (!file.open(QIODevice::ReadOnly)) return;
  const QByteArray bytes = file.readAll();
  QStringDecoder utf8(QStringDecoder::Utf8);
  QString text = utf8.decode(bytes);
  // Bytes that are not valid UTF-8 are decoded as GB18030 when Qt offers that codec; otherwise the
  // UTF-8 result stays.
  if (utf8.hasError()) {
    QStringDecoder gb("GB18030");
    if (gb.isValid()) text = gb.decode(bytes);
  }
  memo2_->setPlainText(text);
}

bool TProgram::SelectChip(const QString& name) {
  if (Busy()) return false;
  // The widgets are refreshed even when the caption matched no part, so they show what the attempt
  // left behind.
  const bool ok = chipdb::SelectPartByCaption(Context(), db_, name.toStdString());
  AfterSelection();
  return ok;
}

void TProgram::AfterSelection() {
  ProgrammingContext& ctx = Context();
  // An index outside the list leaves the selector as it is.
  if (db_.selector.itemIndex >= 0 && db_.selector.itemIndex < comboBox1_->count())
    comboBox1_->setCurrentIndex(db_.selector.itemIndex);
  signature_->setText(Q(db_.view.signature));
  fuseVal1_->setText(Q(db_.view.fuseVal1));
  fuseVal2_->setText(Q(db_.view.fuseVal2));
  lockVal_->setText("0x" + QString::number(ctx.LockWriteValue, 16).toUpper());
  // Without a chip the signature placeholder replaces whatever the view held.
  if (!ctx.ChipSelected) signature_->setText("-- : -- : --");
  RebuildCommandButtons();
  ShowBufferLabels();
  UpdateEnabled();
}

void TProgram::ShowBufferLabels() {
  ProgrammingContext& ctx = Context();
  // Without a chip the labels keep their last text.
  if (!ctx.ChipSelected) return;
  const quorvel::SizeLabel flash = FlashSizeLabel(ctx);
  const quorvel::SizeLabel eeprom = EepromSizeLabel(ctx);
  flashFileSize_->setText(Q(flash.text));
  const QString red = QString("color: %1").arg(SignalColour(palette(), LogColour::Red).name());
  flashFileSize_->setStyleSheet(flash.red ? red : "");
  eeFileSize_->setText(Q(eeprom.text));
  eeFileSize_->setStyleSheet(eeprom.red ? red : "");
  // The EEPROM label is hidden for parts that do not enable it.
  eeFileSize_->setVisible(db_.commands.Enabled(Control::EEFileSize));
  checkSum_->setText(Q(CheckSumLabel(ctx)));
}

// ---- Files --------------------------------------------------------------------

void TProgram::LoadFlash(const QString& path) {
  // Refused while busy, since the operation is using the buffers.
  if (Busy()) return;
  ProgrammingContext& ctx = Context();
  LoadFlashChosenFile(ctx, path.toStdString());
  // An ELF program brings the fuse and lock values it sets for itself.
  fuseVal2_->setText(Q(chipdb::FuseValuesText(ctx.FuseWriteValues)));
  lockVal_->setText("0x" + QString::number(ctx.LockWriteValue, 16).toUpper());
  // Watched for changes, noted in the recent list, and its path becomes the size label's hint.
  fileWatch_->Watch(path);
  recent_->Note(path, FileKind::Flash);
  flashFileSize_->setToolTip(path);
  ShowBufferLabels();
  bufferPage_->RefreshIfShown();
}

void TProgram::LoadEeprom(const QString& path) {
  if (Busy()) return;
  LoadEepromChosenFile(Context(), path.toStdString());
  fileWatch_->Watch(path);
  recent_->Note(path, FileKind::Eeprom);
  eeFileSize_->setToolTip(path);
  ShowBufferLabels();
  bufferPage_->RefreshIfShown();
}

void TProgram::LoadFileDialog(bool eeprom) {
  const QString path = AskFileName(this, eeprom ? LoadEepromRequest() : LoadFlashRequest());
  // An empty path means the dialog was cancelled.
  if (path.isEmpty()) return;
  if (eeprom) LoadEeprom(path);
  else LoadFlash(path);
}

void TProgram::SaveFileDialog(bool eeprom) {
  if (Busy()) return;
  // The hex editor's pending edits are written into the buffers first, so the file includes them.
  bufferPage_->CommitEditorChanges();
  const QString path = AskFileName(this, SaveBufferRequest());
  if (path.isEmpty()) return;
  ProgrammingContext& ctx = Context();
  // With Save Chip Size the length comes from the chip, otherwise from the data. Both go through
  // the Flash and EEPROM length helpers.
  const bool chipSize = configPage_->SaveChipSize();
  if (eeprom) SaveBufferFile(ctx, path.toStdString(), ctx.EepromBuffer().data(), EepromSaveLength(ctx, chipSize));
  else SaveBufferFile(ctx, path.toStdString(), ctx.FlashBuffer().data(), FlashSaveLength(ctx, chipSize));
}

// ---- Programmer buttons -------------------------------------------------------

void TProgram::ShowProgrammerButtons() { programmer_->Refresh(); }

// ---- Log, About, events --------------------------------------------------------

void TProgram::AddLogLine(const QString& line, int colour) {
  QTextCursor cursor(richEdit1_->document());
  // Each line goes in at the top. For example "A" in an empty log gives "A"; then "B" gives "B", a
  // new block, and "A" below it.
  cursor.movePosition(QTextCursor::Start);
  QTextCharFormat format;
  // The desktop's palette decides the shade (a dark one gets lighter hues).
  if (static_cast<LogColour>(colour) != LogColour::Default)
    format.setForeground(SignalColour(richEdit1_->palette(), static_cast<LogColour>(colour)));
  const bool empty = richEdit1_->document()->isEmpty();
  cursor.insertText(line, format);
  // No block is added after the first line, so the log never ends in an empty line.
  if (!empty) cursor.insertBlock();
}

void TProgram::ClearBufferAsked(bool eeprom) {
  // Data loaded or read are gone with a slip of the mouse: ask first.
  const auto answer =
      QMessageBox::question(this, T(txt::kCaptionQuestion), T(eeprom ? wtxt::kClearEepromQuestion : wtxt::kClearFlashQuestion),
                            QMessageBox::Yes | QMessageBox::No, QMessageBox::No);
  // Busy is checked after the answer, since the question waits for the user.
  if (answer != QMessageBox::Yes || Busy()) return;
  if (eeprom) ClearEepromBuffer(Context());
  else ClearFlashBuffer(Context());
  (eeprom ? eeFileSize_ : flashFileSize_)->setToolTip(QString());
  ShowBufferLabels();
  bufferPage_->RefreshIfShown();
  AddLogLine(QString::fromStdString(FormatLogLine(T(eeprom ? wtxt::kEepromCleared : wtxt::kFlashCleared).toStdString())),
             static_cast<int>(LogColour::Default));
}

void TProgram::About1Click() {
  // The build time and date are fixed texts of the program.
  QString text = QString("%1\n\n%2 : %3 , %4\n\n")
                     .arg(TitleText(), chinese_ ? QString::fromUtf8("编译时间") : QString("Compiled at"),
                          QString(kBuildTime), QString(kBuildDate));
  // A company name shorter than six bytes counts as none: the Chinese box then shows the maker
  // name and the first web address instead.
  const QByteArray company = QByteArray::fromStdString(settings_.CompanyName);
  if (!chinese_) text += QString("%1\n").arg(kWebAddress);
  else if (company.size() < 6) text += QString("%1\n%2\n").arg(QString::fromUtf8(kMakerName), kWebAddress);
  else text += QString::fromUtf8(company) + "\n\n" + kSecondWebAddress + "\n";
  QMessageBox::information(this, "About", text);
}

bool TProgram::eventFilter(QObject* watched, QEvent* event) {
  // The value fields open the dialog only when idle with a station. Returning true keeps the click
  // from the label.
  if (event->type() == QEvent::MouseButtonRelease && !Busy() && HasStation()) {
    if (watched == fuseVal1_ || watched == fuseVal2_ || watched == lockVal_) {
      form2_->Open(watched == fuseVal1_   ? FuseDialogMode::PreFuse
                   : watched == fuseVal2_ ? FuseDialogMode::Fuse
                                          : FuseDialogMode::Lock);
      return true;
    }
  }
  // A double-click on a size label clears that buffer after asking; one on the selector's group
  // box writes the chip list.
  if (event->type() == QEvent::MouseButtonDblClick && !Busy() && HasStation()) {
    if (watched == flashFileSize_ || watched == eeFileSize_) {
      ClearBufferAsked(watched == eeFileSize_);
      return true;
    }
    if (watched == groupBox5_) {
      chipdb::WriteChipList(db_.selector);
      return true;
    }
  }
  return QMainWindow::eventFilter(watched, event);
}

// ---- Global hotkeys ------------------------------------------------------------

void TProgram::RegisterGlobalHotkeys() {
  // Created once; later calls only register the keys again.
  if (!hotkeys_) {
    hotkeys_ = new GlobalHotkeys(this);
    connect(hotkeys_, &GlobalHotkeys::Activated, this, &TProgram::GlobalHotkeyPressed);
  }
  int failed = 0;
  // Keys 1..12 get ids 2000..2011. A key that is not global or has no shortcut (0) is skipped.
  for (int n = 1; n <= 12; ++n) {
    if (!configPage_->Key(n - 1).global || settings_.HotKey[n - 1] == 0) continue;
    if (!hotkeys_->Register(1999 + n, settings_.HotKey[n - 1], CommandKeyDescription(n))) ++failed;
  }
  // Said once per key that could not be had, over the shown window.
  if (failed) {
    // Deferred to the event loop so the boxes appear after main has shown the window; one box per
    // key that could not be registered.
    QTimer::singleShot(0, this, [this, failed] {
      for (int i = 0; i < failed; ++i) {
        QMessageBox box(QMessageBox::NoIcon, windowTitle(), T(wtxt::kHotkeyFailed), QMessageBox::Ok, this);
        box.exec();
      }
    });
  }
}

void TProgram::GlobalHotkeyPressed(int id) {
  // Back from the registration id to the key number 1..12.
  const int n = id - 1999;
  if (n < 1 || n > 12) return;
  // Erase, Read Flash and Read Eeprom never run from elsewhere; inside the
  // window their key does what its menu shortcut would have done, since the
  // grab takes the key before the window sees it.
  if ((n == 1 || n == 4 || n == 5) && !isActiveWindow()) return;
  QAction* action = findChild<QAction*>(kKeyActions[n - 1]);
  // A disabled action is not triggered, so a global key obeys the same rules as its menu item.
  if (action && action->isEnabled()) action->trigger();
}

void TProgram::showEvent(QShowEvent* event) {
  QMainWindow::showEvent(event);
  // Once the window manager has framed it: the frame too must fit the screen.
  QTimer::singleShot(0, this, [this] { KeepOnScreen(this); });
}

void TProgram::closeEvent(QCloseEvent* event) {
  // When idle, closing saves the settings and accepts.
  if (!Busy()) {
    SaveSettings();
    event->accept();
    return;
  }
  // Anything but Yes keeps the window open and the operation running.
  if (QMessageBox::question(this, T(txt::kCaptionQuestion), T(wtxt::kCloseRunning)) != QMessageBox::Yes) {
    event->ignore();
    return;
  }
  // Stop, let the operation release the target, then go.
  controller_->StopAndWait();
  SaveSettings();
  event->accept();
}

}  // namespace quorvel::ui
