// The BUFFER page: the hex editor over one device buffer at a time (the
// FLASH / EEPROM tabs below it), its tool bar, the Buffer menu and the
// editor's context menu, Goto and Find. The editor edits its own copy; the
// copy goes back into the buffer only when the operator agrees.
#pragma once

#include <QByteArray>

#include <QDialog>
#include <QWidget>

#include "core/texts.h"

class QCheckBox;
class QKeyEvent;
class QLineEdit;
class QMenu;
class QTabBar;
class QToolBar;

namespace quorvel::ui {

class HexEditor;
class TProgram;

namespace btxt {
inline constexpr Text kWriteChanges{"Write changes to Buffer ?", "Write changes to Buffer ?"};
inline constexpr Text kGotoCaption{"Information", "Information"};
inline constexpr Text kGotoPrompt{"Input Address", "Input Address"};
inline constexpr Text kFindCaption{"Find", "查找"};
}  // namespace btxt

// The find dialog: the text and the match-case choice (searches run down
// from the cursor, one match a request).
class FindDialog final : public QDialog {
  Q_OBJECT

 public:
  explicit FindDialog(QWidget* parent);
  QString FindText() const;
  bool MatchCase() const;
  void SetFindText(const QString& text);
  void SetMatchCase(bool on);

 signals:
  void Find();

 private:
  QLineEdit* text_;
  QCheckBox* matchCase_;
};

class BufferPage final : public QWidget {
  Q_OBJECT

 public:
  explicit BufferPage(TProgram& window, QWidget* parent = nullptr);

  HexEditor* Editor() const { return editor_; }
  QTabBar* Tabs() const { return tabs_; }
  QMenu* ContextMenu() const { return popupMenu1_; }
  FindDialog* Finder() const { return findDialog1_; }

  // Loads the editor with the buffer of the selected tab (the whole chip
  // area). Does nothing without a chip or while an operation runs.
  void ShowBufferInEditor();
  // Asks "Write changes to Buffer ?" when the editor holds edits; Yes copies
  // them into the buffer of the tab the editor shows. The edits are not asked
  // about again either way. Run it before a page or tab changes and before
  // the buffers are saved.
  void CommitEditorChanges();
  // After a load: the editor shows the new content when the page is shown.
  void RefreshIfShown();
  void ApplyLanguage(bool chinese);

 public slots:
  void Undo2Click();
  void Redo2Click();
  void Cut2Click();
  void Copy2Click();
  void Paste2Click();
  // Goto: the answer is a hexadecimal address, no prefix, no blanks.
  void ToolButton13Click();
  // Opens the find dialog.
  void ToolButton12Click();
  void FindDialog1Find();

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  // True discards the key: typing in insert mode must not grow the content
  // past the Flash size.
  bool FlashEditorKeyPress(const QKeyEvent& key) const;
  bool Shown() const;
  void OnPageChanged();
  void OnTabChanged(int index);
  void UpdateActions();
  // The buffers as an operation found them when it started.
  void TakeSnapshot();

  TProgram& window_;
  HexEditor* editor_ = nullptr;
  QTabBar* tabs_ = nullptr;
  QToolBar* toolBar1_ = nullptr;
  QMenu* buffer1_ = nullptr;
  QMenu* popupMenu1_ = nullptr;
  FindDialog* findDialog1_ = nullptr;
  int shownTab_ = 0;  // the tab whose buffer the editor holds
  QByteArray flashShot_, eepromShot_;
  bool readOnly_ = false;  // an operation runs: the editor only shows
  int lastPage_ = -1;
};

// The screenshot of the page: a small image in the Flash buffer, one byte
// changed in the editor and a row selected; the end takes the edit back and
// empties the buffer again.
QWidget* ShowBufferShot(TProgram& window);
void EndBufferShot(TProgram& window, QWidget* shown);

}  // namespace quorvel::ui
