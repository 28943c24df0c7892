/*
 * Shows either the Flash or the EEPROM buffer of the programming context in a hex editor, with
 * menus, a tool bar, FLASH/EEPROM tabs, Goto and Find. ShowBufferInEditor loads a copy of the
 * chip-sized part of the current tab's buffer. Edits stay in the editor until CommitEditorChanges
 * asks the operator and copies them back. The commit runs on page and tab switches, and the event
 * filter also runs it when a click is about to switch tabs. While an operation runs, the page
 * shows a snapshot taken when it started, and the event filter lets only moving and copying
 * through.
 */
#include "ui/buffer_page.h"

#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QHBoxLayout>
#include <QInputDialog>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>
#include <QMessageBox>
#include <QMouseEvent>
#include <QPushButton>
#include <QShortcut>
#include <QTabBar>
#include <QTabWidget>
#include <QToolBar>
#include <QVBoxLayout>
#include <algorithm>
#include <cstring>
#include <span>

#include "files/buffer_files.h"
#include "ui/captions.h"
#include "ui/hex_editor.h"
#include "ui/main_window.h"
#include "ui/serial_menu.h"

namespace quorvel::ui {
namespace {

// The tabs' captions are the same in both languages: they name the buffer.
constexpr const char* kFlashTab = "FLASH";
constexpr const char* kEepromTab = "EEPROM";

// Object names paired with English and Chinese text. Both this page and the find dialog go through
// ApplyCaptions with this table, and the tool buttons get matching names further down.
constexpr Caption kPageCaptions[] = {
    {"ToolButton12", {"Find", "查找"}},         {"ToolButton13", {"Goto", "跳转"}},
    {"FindLabel", {"Find what:", "查找内容:"}}, {"MatchCase", {"Match case", "区分大小写"}},
    {"FindNext", {"Find Next", "查找下一个"}},  {"FindCancel", {"Cancel", "取消"}},
};

// The action's text starts as its name. The object name is what UpdateActions matches by prefix
// and what the tool bar looks up with findChild.
QAction* NamedAction(QObject* parent, const char* name, const QKeySequence& keys) {
  auto* action = new QAction(QString::fromLatin1(name), parent);
  action->setObjectName(name);
  action->setShortcut(keys);
  return action;
}

}  // namespace

// ---- Find dialog ------------------------------------------------------------------

FindDialog::FindDialog(QWidget* parent) : QDialog(parent) {
  setObjectName("FindDialog1");
  setWindowTitle("Find");
  setModal(false);
  auto* grid = new QVBoxLayout(this);
  auto* row = new QHBoxLayout;
  auto* label = new QLabel("Find what:", this);
  label->setObjectName("FindLabel");
  text_ = new QLineEdit(this);
  text_->setObjectName("FindText");
  label->setBuddy(text_);
  row->addWidget(label);
  row->addWidget(text_, 1);
  grid->addLayout(row);
  matchCase_ = new QCheckBox("Match case", this);
  matchCase_->setObjectName("MatchCase");
  grid->addWidget(matchCase_);
  auto* buttons = new QHBoxLayout;
  auto* next = new QPushButton("Find Next", this);
  next->setObjectName("FindNext");
  next->setDefault(true);
  auto* cancel = new QPushButton("Cancel", this);
  cancel->setObjectName("FindCancel");
  buttons->addStretch(1);
  buttons->addWidget(next);
  buttons->addWidget(cancel);
  grid->addLayout(buttons);
  connect(next, &QPushButton::clicked, this, &FindDialog::Find);
  connect(cancel, &QPushButton::clicked, this, &QDialog::reject);
  connect(text_, &QLineEdit::textChanged, next, [next](const QString& t) { next->setEnabled(!t.isEmpty()); });
  next->setEnabled(false);
}

QString FindDialog::FindText() const { return text_->text(); }
bool FindDialog::MatchCase() const { return matchCase_->isChecked(); }
void FindDialog::SetFindText(const QString& text) { text_->setText(text); }
void FindDialog::SetMatchCase(bool on) { matchCase_->setChecked(on); }

// ---- The page ---------------------------------------------------------------------

BufferPage::BufferPage(TProgram& window, QWidget* parent) : QWidget(parent), window_(window) {
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(2, 2, 2, 2);
  column->setSpacing(2);

  // Buffer menu (main menu) and the editor's context menu share the handlers.
  buffer1_ = new QMenu("Buffer", &window);
  buffer1_->setObjectName("Buffer1");
  popupMenu1_ = new QMenu(this);
  popupMenu1_->setObjectName("PopupMenu1");
  // Each editing command appears once in the Buffer menu and once in the context menu, and both
  // entries call the same slot. Only Redo has different keys in the two menus.
  struct Item {
    const char* menuName;
    QKeySequence menuKeys;
    const char* popupName;
    QKeySequence popupKeys;
    void (BufferPage::*slot)();
  };
  const Item items[] = {
      {"Undo2", QKeySequence(Qt::CTRL | Qt::Key_Z), "Undo1", QKeySequence(Qt::CTRL | Qt::Key_Z),
       &BufferPage::Undo2Click},
      {"Redo2", QKeySequence(Qt::SHIFT | Qt::CTRL | Qt::Key_Z), "Redo1", QKeySequence(Qt::CTRL | Qt::Key_Y),
       &BufferPage::Redo2Click},
      {"Cut2", QKeySequence(Qt::CTRL | Qt::Key_X), "Cut1", QKeySequence(Qt::CTRL | Qt::Key_X), &BufferPage::Cut2Click},
      {"Copy2", QKeySequence(Qt::CTRL | Qt::Key_C), "Copy1", QKeySequence(Qt::CTRL | Qt::Key_C),
       &BufferPage::Copy2Click},
      {"Paste2", QKeySequence(Qt::CTRL | Qt::Key_V), "Paste1", QKeySequence(Qt::CTRL | Qt::Key_V),
       &BufferPage::Paste2Click},
  };
  for (const Item& item : items) {
    QAction* main = NamedAction(buffer1_, item.menuName, item.menuKeys);
    connect(main, &QAction::triggered, this, item.slot);
    buffer1_->addAction(main);
    // The context menu's keys are shown there; they act through the Buffer
    // menu (the same keys) or, for Ctrl+Y, through the editor's own shortcut.
    QAction* popup = NamedAction(popupMenu1_, item.popupName, item.popupKeys);
    connect(popup, &QAction::triggered, this, item.slot);
    popupMenu1_->addAction(popup);
  }
  popupMenu1_->addSeparator();
  QAction* goto1 = NamedAction(popupMenu1_, "Goto1", {});
  goto1->setText("Goto...");
  connect(goto1, &QAction::triggered, this, &BufferPage::ToolButton13Click);
  popupMenu1_->addAction(goto1);
  popupMenu1_->addSeparator();
  // Callbacks for the serial calibration items: the cursor, the current buffer, and a jump that
  // reloads the buffer before seeking. They read editor_ and tabs_ when called, not when made.
  EditorPlace place;
  place.cursor = [this] { return static_cast<int32_t>(editor_->CursorPosition()); };
  place.tab = [this] {
    return tabs_->tabText(tabs_->currentIndex()) == QLatin1String(kEepromTab) ? BufferTab::Eeprom : BufferTab::Flash;
  };
  place.showAt = [this](int32_t pos) {
    ShowBufferInEditor();
    editor_->Seek(pos);
  };
  if (QMenuBar* bar = window.menuBar()) {
    QAction* about = window.findChild<QAction*>("About1");
    bar->insertMenu(about, buffer1_);
  }

  // Tool bar: the file commands of the main menu, the editing commands, Find
  // and Goto.
  toolBar1_ = new QToolBar(this);
  toolBar1_->setObjectName("ToolBar1");
  toolBar1_->setToolButtonStyle(Qt::ToolButtonTextOnly);
  // The file commands are the main window's own actions, found by name; any that are not found are
  // skipped.
  for (const char* name : {"LoadFlash1", "LoadEeprom1", "SaveFlash1", "SaveEeprom1"})
    if (QAction* action = window.findChild<QAction*>(name)) toolBar1_->addAction(action);
  toolBar1_->addSeparator();
  // These are the same QAction objects as in the Buffer menu, so UpdateActions enables and
  // disables the tool bar buttons too.
  for (const Item& item : items) toolBar1_->addAction(buffer1_->findChild<QAction*>(item.menuName));
  toolBar1_->addSeparator();
  QAction* find = toolBar1_->addAction("Find", this, &BufferPage::ToolButton12Click);
  toolBar1_->widgetForAction(find)->setObjectName("ToolButton12");
  QAction* go = toolBar1_->addAction("Goto", this, &BufferPage::ToolButton13Click);
  toolBar1_->widgetForAction(go)->setObjectName("ToolButton13");
  column->addWidget(toolBar1_);

  editor_ = new HexEditor(this);
  editor_->setObjectName("FlashEditor");
  // A true result from FlashEditorKeyPress discards the key.
  editor_->SetKeyFilter([this](const QKeyEvent& key) { return FlashEditorKeyPress(key); });
  editor_->setContextMenuPolicy(Qt::CustomContextMenu);
  connect(editor_, &QWidget::customContextMenuRequested, this,
          [this](const QPoint& at) { popupMenu1_->popup(editor_->mapToGlobal(at)); });
  // The Buffer menu's Redo uses Shift+Ctrl+Z, so Ctrl+Y works only through this shortcut, and only
  // while the editor has the focus.
  auto* redo = new QShortcut(QKeySequence(Qt::CTRL | Qt::Key_Y), editor_, nullptr, nullptr, Qt::WidgetShortcut);
  connect(redo, &QShortcut::activated, this, &BufferPage::Redo2Click);
  connect(editor_, &HexEditor::StateChanged, this, &BufferPage::UpdateActions);
  column->addWidget(editor_, 1);

  tabs_ = new QTabBar(this);
  tabs_->setObjectName("TabControl1");
  tabs_->setShape(QTabBar::RoundedSouth);
  tabs_->addTab(kFlashTab);
  tabs_->addTab(kEepromTab);
  tabs_->setExpanding(false);
  // By the time currentChanged fires, the tab bar already shows the new tab. The commit therefore
  // relies on shownTab_ to know which buffer the edits belong to.
  connect(tabs_, &QTabBar::currentChanged, this, &BufferPage::OnTabChanged);
  // The checksum of the Flash data sits at the right of the tabs, where the
  // tool bar's buttons leave it room.
  auto* bottom = new QHBoxLayout;
  bottom->setContentsMargins(0, 0, 0, 0);
  bottom->addWidget(tabs_);
  bottom->addStretch(1);
  // INS or OVR: what a typed digit does (the Insert key switches).
  auto* mode = new QLabel(this);
  mode->setObjectName("EditMode");
  mode->setFrameShape(QFrame::StyledPanel);
  mode->setAlignment(Qt::AlignCenter);
  mode->setMinimumWidth(mode->fontMetrics().horizontalAdvance("OVR") + 12);
  mode->setToolTip("Insert key: insert (INS) or overwrite (OVR)");
  auto showMode = [this, mode] { mode->setText(editor_->InsertMode() ? "INS" : "OVR"); };
  connect(editor_, &HexEditor::StateChanged, mode, showMode);
  showMode();
  bottom->addWidget(mode);
  // The main window's checksum label is moved into this row. When no such label exists, the row
  // goes without it.
  if (auto* checkSum = window.findChild<QLabel*>("CheckSum")) {
    checkSum->setParent(this);
    bottom->addWidget(checkSum);
  }
  column->addLayout(bottom);
  AddSerialCalibrationItems(window, popupMenu1_, std::move(place));

  findDialog1_ = new FindDialog(this);
  connect(findDialog1_, &FindDialog::Find, this, &BufferPage::FindDialog1Find);

  // Clicks on the page tabs and on the buffer tabs reach eventFilter before the switch. The
  // editor's own events reach it so that read-only mode can filter them.
  if (QTabWidget* pages = window.Pages()) {
    connect(pages, &QTabWidget::currentChanged, this, &BufferPage::OnPageChanged);
    pages->tabBar()->installEventFilter(this);
  }
  tabs_->installEventFilter(this);
  editor_->installEventFilter(this);
  // While an operation owns the buffers the page shows them as they were
  // when it started, read-only.
  connect(&window.Controller(), &StationController::operationStarted, this, [this] {
    readOnly_ = true;
    TakeSnapshot();
    if (Shown()) ShowBufferInEditor();
    toolBar1_->setEnabled(false);
    UpdateActions();
  });
  // An editor that still holds edits is not reloaded, so those edits stay open for a later commit.
  connect(&window, &TProgram::OperationFinished, this, [this] {
    readOnly_ = false;
    flashShot_.clear();
    eepromShot_.clear();
    toolBar1_->setEnabled(true);
    // An operation may have read new data into the buffers.
    if (Shown() && !editor_->Modified()) ShowBufferInEditor();
    UpdateActions();
  });
  UpdateActions();
}

void BufferPage::ApplyLanguage(bool chinese) {
  ApplyCaptions(this, kPageCaptions, chinese);
  ApplyCaptions(findDialog1_, kPageCaptions, chinese);
  findDialog1_->setWindowTitle(QString::fromUtf8(Tr(btxt::kFindCaption, chinese)));
}

bool BufferPage::Shown() const { return window_.Pages() && window_.Pages()->currentWidget() == this; }

// Prefix matching covers both menus at once: "Undo" enables Undo2 and Undo1 together. Paste
// depends only on the page being shown and the window being idle.
void BufferPage::UpdateActions() {
  const bool on = Shown() && !window_.Busy();
  auto set = [this](const char* name, bool enabled) {
    for (QMenu* menu : {buffer1_, popupMenu1_})
      for (QAction* action : menu->actions())
        if (action->objectName().startsWith(QLatin1String(name))) action->setEnabled(enabled);
  };
  set("Undo", on && editor_->CanUndo());
  set("Redo", on && editor_->CanRedo());
  set("Cut", on && editor_->SelCount() > 0);
  set("Copy", on && editor_->SelCount() > 0);
  set("Paste", on);
}

// ---- Showing and committing --------------------------------------------------------

void BufferPage::TakeSnapshot() {
  // The snapshots are cleared first, so without a station or a chip they stay empty. The Flash
  // length is clamped to the range 0 to kFlashBufferSize: a flashsize of -1 gives 0, and an
  // oversized chip gives the whole buffer.
  flashShot_.clear();
  eepromShot_.clear();
  if (!window_.HasStation()) return;
  ProgrammingContext& ctx = window_.Context();
  if (!ctx.ChipSelected || !ctx.CurrentChip) return;
  const auto flash = static_cast<qsizetype>(std::clamp<int64_t>(ctx.CurrentChip->flashsize, 0, kFlashBufferSize));
  const auto eeprom = static_cast<qsizetype>(std::min<size_t>(ctx.ChipInfo.EepromSize, kEepromBufferSize));
  flashShot_ = QByteArray(reinterpret_cast<const char*>(ctx.FlashBuffer().data()), flash);
  eepromShot_ = QByteArray(reinterpret_cast<const char*>(ctx.EepromBuffer().data()), eeprom);
}

// While the window is busy, this loads the snapshot of the current tab, unless the editor holds
// edits. Otherwise it loads the live buffer, cut to the chip size. shownTab_ records the tab that
// was loaded, for CommitEditorChanges.
void BufferPage::ShowBufferInEditor() {
  if (!window_.HasStation()) return;
  if (window_.Busy()) {
    // Edits made before the operation started wait in the editor.
    if (editor_->Modified()) return;
    shownTab_ = tabs_->currentIndex();
    const QString tab = tabs_->tabText(shownTab_);
    if (tab == QLatin1String(kFlashTab)) editor_->LoadFromBytes(flashShot_);
    else if (tab == QLatin1String(kEepromTab)) editor_->LoadFromBytes(eepromShot_);
    return;
  }
  ProgrammingContext& ctx = window_.Context();
  if (!ctx.ChipSelected || !ctx.CurrentChip) return;
  shownTab_ = tabs_->currentIndex();
  const char* data = nullptr;
  qsizetype size = 0;
  if (tabs_->tabText(shownTab_) == QLatin1String(kFlashTab)) {
    size = static_cast<qsizetype>(std::clamp<int64_t>(ctx.CurrentChip->flashsize, 0, kFlashBufferSize));
    data = reinterpret_cast<const char*>(ctx.FlashBuffer().data());
  } else if (tabs_->tabText(shownTab_) == QLatin1String(kEepromTab)) {
    size = static_cast<qsizetype>(std::min<size_t>(ctx.ChipInfo.EepromSize, kEepromBufferSize));
    data = reinterpret_cast<const char*>(ctx.EepromBuffer().data());
  } else {
    return;
  }
  editor_->LoadFromBytes(QByteArrayView(data, size));
}

// While busy, this returns with Modified still set, so the question comes on a later call. The
// default answer is No.
void BufferPage::CommitEditorChanges() {
  if (!editor_->Modified()) return;
  // The buffers belong to a running operation; the edits wait for the next
  // occasion.
  if (window_.Busy() || !window_.HasStation()) return;
  ProgrammingContext& ctx = window_.Context();
  const bool chinese = window_.Chinese();
  const auto answer = QMessageBox::question(this, QString::fromUtf8(Tr(txt::kCaptionQuestion, chinese)),
                                            QString::fromUtf8(Tr(btxt::kWriteChanges, chinese)),
                                            QMessageBox::Yes | QMessageBox::No, QMessageBox::No);
  // Yes copies no more than the chip area. An editor holding 0x8010 bytes for a 0x8000-byte chip
  // copies 0x8000 bytes, and the data length becomes 0x8000.
  if (answer == QMessageBox::Yes && ctx.ChipSelected && ctx.CurrentChip) {
    const qsizetype size = editor_->DataSize();
    if (tabs_->tabText(shownTab_) == QLatin1String(kFlashTab)) {
      const qsizetype chip = std::clamp<int64_t>(ctx.CurrentChip->flashsize, 0, kFlashBufferSize);
      const qsizetype length = std::min(size, chip);
      editor_->ReadBuffer(reinterpret_cast<char*>(ctx.FlashBuffer().data()), 0, length);
      ctx.FlashDataLength = static_cast<int32_t>(length);
      // Only the text: the colour and the checksum label stay as they were.
      if (auto* label = window_.findChild<QLabel*>("FlashFileSize"))
        label->setText(QString::fromStdString(FlashSizeLabel(ctx).text));
    } else {
      const qsizetype chip = std::min<size_t>(ctx.ChipInfo.EepromSize, kEepromBufferSize);
      const qsizetype length = std::min(size, chip);
      editor_->ReadBuffer(reinterpret_cast<char*>(ctx.EepromBuffer().data()), 0, length);
      ctx.EepromDataLength = static_cast<int32_t>(length);
      if (auto* label = window_.findChild<QLabel*>("EEFileSize"))
        label->setText(QString::fromStdString(EepromSizeLabel(ctx).text));
    }
  }
  // Modified is cleared whatever the answer, and even on Yes without a chip, so the same edits are
  // never asked about twice.
  editor_->SetModified(false);
}

void BufferPage::RefreshIfShown() {
  if (Shown()) ShowBufferInEditor();
}

// In read-only mode, context menus, drops and every key except the arrow, page, Home and End keys
// and Copy are swallowed. Mouse presses pass through, so the operator can still select.
bool BufferPage::eventFilter(QObject* watched, QEvent* event) {
  // Read-only while an operation runs: moving about and copying only.
  if (watched == editor_ && readOnly_) {
    if (event->type() == QEvent::ContextMenu || event->type() == QEvent::Drop) return true;
    if (event->type() == QEvent::KeyPress) {
      const auto* key = static_cast<QKeyEvent*>(event);
      const bool moves = key->key() == Qt::Key_Left || key->key() == Qt::Key_Right || key->key() == Qt::Key_Up ||
                         key->key() == Qt::Key_Down || key->key() == Qt::Key_PageUp ||
                         key->key() == Qt::Key_PageDown || key->key() == Qt::Key_Home || key->key() == Qt::Key_End;
      if (!moves && !key->matches(QKeySequence::Copy)) return true;
    }
  }
  // A click on another page or tab: the question comes while the editor is
  // still in view (a change by keyboard asks right after the switch).
  if (event->type() == QEvent::MouseButtonPress && editor_->Modified()) {
    // tabAt gives -1 outside any tab. Only a click on another enabled tab commits. The
    // currentChanged handler that follows commits again, but by then the editor is no longer
    // modified.
    if (auto* bar = qobject_cast<QTabBar*>(watched)) {
      const int index = bar->tabAt(static_cast<QMouseEvent*>(event)->position().toPoint());
      if (index >= 0 && index != bar->currentIndex() && bar->isTabEnabled(index)) CommitEditorChanges();
    }
  }
  // The event is then passed on to the base class, which lets it through.
  return QWidget::eventFilter(watched, event);
}

// This runs whenever the page changes, including when this page is left. UpdateActions then
// disables the commands unless the page is shown.
void BufferPage::OnPageChanged() {
  // Leaving or entering the page: pending edits first, then the editor shows
  // the buffer as it is now.
  CommitEditorChanges();
  ShowBufferInEditor();
  UpdateActions();
}

void BufferPage::OnTabChanged(int) {
  CommitEditorChanges();
  ShowBufferInEditor();
  UpdateActions();
}

// This only applies in insert mode. It discards the key once the editor already holds at least
// flashsize bytes: with 0x2000 bytes for a 0x2000-byte Flash the key is dropped, with 0x1FFF it is
// let through. Without a chip the limit is 0, so every insert-mode key is dropped.
bool BufferPage::FlashEditorKeyPress(const QKeyEvent&) const {
  if (!editor_->InsertMode() || window_.Busy() || !window_.HasStation()) return false;
  const ProgrammingContext& ctx = window_.Context();
  const qsizetype flash = ctx.CurrentChip ? ctx.CurrentChip->flashsize : 0;
  return editor_->DataSize() >= flash;
}

// ---- Commands --------------------------------------------------------------------------

void BufferPage::Undo2Click() {
  if (Shown()) editor_->Undo();
}
void BufferPage::Redo2Click() {
  if (Shown()) editor_->Redo();
}
void BufferPage::Cut2Click() {
  if (Shown()) editor_->Cut();
}
void BufferPage::Copy2Click() {
  if (Shown()) editor_->Copy();
}
void BufferPage::Paste2Click() {
  if (Shown()) editor_->Paste();
}

void BufferPage::ToolButton13Click() {
  const bool chinese = window_.Chinese();
  bool ok = false;
  const QString answer =
      QInputDialog::getText(this, QString::fromUtf8(Tr(btxt::kGotoCaption, chinese)),
                            QString::fromUtf8(Tr(btxt::kGotoPrompt, chinese)), QLineEdit::Normal, QString(), &ok);
  // At most 16 digits, so the value fits in 64 bits. Only ASCII hexadecimal digits are accepted,
  // so "0x10" or " 10" is refused. "1F" goes to address 31, as long as it is below DataSize.
  if (!ok || answer.isEmpty() || answer.size() > 16) return;
  for (QChar c : answer)
    if (c.unicode() > 0x7F || !isxdigit(c.unicode())) return;
  bool number = false;
  const qulonglong address = answer.toULongLong(&number, 16);
  if (!number || address >= static_cast<qulonglong>(editor_->DataSize())) return;
  editor_->Seek(static_cast<qsizetype>(address));
  editor_->setFocus();
}

void BufferPage::ToolButton12Click() {
  // The one dialog is reused, so its text and its match-case choice persist between searches.
  findDialog1_->show();
  findDialog1_->raise();
  findDialog1_->activateWindow();
}

void BufferPage::FindDialog1Find() {
  const QString text = findDialog1_->FindText();
  if (text.isEmpty()) return;
  const bool matchCase = findDialog1_->MatchCase();
  qsizetype start = std::max<qsizetype>(0, editor_->CursorPosition());
  // Repeating a one-character search moves on from the match it selected.
  if (text.size() == 1 && editor_->SelCount() == 1) ++start;
  if (start >= editor_->DataSize()) return;
  // The typed text as bytes: Latin-1 when every character has one, else UTF-8.
  bool latin1 = std::all_of(text.begin(), text.end(), [](QChar c) { return c.unicode() <= 0xFF; });
  const QByteArray needle = latin1 ? text.toLatin1() : text.toUtf8();
  // The search runs from start to the last byte, and a failed search changes nothing.
  const qsizetype found = editor_->Find(needle, start, editor_->DataSize() - 1, matchCase);
  if (found < 0) return;
  // A 3-byte match found at 0x40 gives SetSelection(0x42, 0x40).
  editor_->SetSelection(found + needle.size() - 1, found);
}

// ---- Screenshot -------------------------------------------------------------------------

QWidget* ShowBufferShot(TProgram& window) {
  // Without a station, or while busy, the window comes back unchanged.
  if (!window.HasStation() || window.Busy()) return &window;
  ProgrammingContext& ctx = window.Context();
  // A jump table, some code-like words and a text, as a loaded image shows.
  std::span<uint8_t> flash = ctx.FlashBuffer();
  // The Flash buffer is written directly, without asking. Bytes 0 to 0x25 are written in pairs,
  // and a computed pattern fills the bytes up to 0x17F.
  for (size_t i = 0; i < 0x26; i += 2) {
    flash[i] = static_cast<uint8_t>(0x12 + i);
    flash[i + 1] = 0xC0;
  }
  for (size_t i = 0x26; i < 0x180; ++i) flash[i] = static_cast<uint8_t>((i * 37 + (i >> 3)) & 0xFF);
  const char text[] = "Quorvel demo image  v1.0  (c) 2026";
  std::memcpy(flash.data() + 0x90, text, sizeof text - 1);
  // Switching the page runs OnPageChanged; the explicit reload after selecting the FLASH tab makes
  // the editor hold the newly written bytes.
  window.Pages()->setCurrentWidget(window.Buffer());
  BufferPage& page = *window.Buffer();
  page.Tabs()->setCurrentIndex(0);
  page.ShowBufferInEditor();
  HexEditor& editor = *page.Editor();
  editor.Seek(0x4A);
  // The two key presses carry the digits "5" and "A" as their text and go through the editor's
  // normal key handling at offset 0x4A.
  for (const char* digit : {"5", "A"}) {
    QKeyEvent key(QEvent::KeyPress, Qt::Key_A, Qt::NoModifier, QString::fromLatin1(digit));
    QApplication::sendEvent(&editor, &key);
  }
  editor.SetSelection(0x9F, 0x90);
  editor.setFocus();
  return &window;
}

void EndBufferShot(TProgram& window, QWidget*) {
  if (!window.HasStation() || window.Busy()) return;
  HexEditor& editor = *window.Buffer()->Editor();
  // Undo is called until it returns false, which removes the typed digits. SetModified(false) then
  // keeps the next page switch from asking.
  while (editor.Undo()) {
  }
  editor.SetModified(false);
  std::span<uint8_t> flash = window.Context().FlashBuffer();
  // This assumes a Flash buffer of at least 0x200 bytes. It covers the 0x180 bytes that
  // ShowBufferShot wrote.
  std::fill(flash.begin(), flash.begin() + 0x200, uint8_t{0xFF});
  window.Buffer()->ShowBufferInEditor();
}

}  // namespace quorvel::ui
