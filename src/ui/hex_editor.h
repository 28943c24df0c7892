// The BUFFER page's hex editor: HexDocument holds the bytes, which of them
// were changed since the last load, and the list of edits that undo and redo
// walk; HexEditor draws it (16 bytes a row, only the rows in view) and turns
// keys, the mouse and the clipboard into edits of the document.
#pragma once

#include <QAbstractScrollArea>
#include <QByteArray>
#include <QByteArrayView>
#include <functional>
#include <vector>

class QKeyEvent;

namespace quorvel::ui {

// Bytes under edit. Every change is one edit (replace `removed` at `pos` by
// `inserted`) kept in a list, so undo and redo cost the size of the edit, not
// of the content. No widget in here.
class HexDocument {
 public:
  // Copies `bytes` in as the content; the history and the changed marks start
  // afresh and the modified flag is cleared. The storage of the last content
  // is reused when it is large enough, and room is kept for typing ahead, so
  // that neither a reload nor the first insertion has to move to new memory.
  void Load(QByteArrayView bytes);

  qsizetype Size() const { return bytes_.size(); }
  const QByteArray& Bytes() const { return bytes_; }
  uint8_t At(qsizetype pos) const { return static_cast<uint8_t>(bytes_[pos]); }
  // True for a byte typed, pasted or inserted since the last load.
  bool Changed(qsizetype pos) const;

  // Replaces `count` bytes at `pos` by `bytes` as one edit. False, and
  // nothing happens, when the range is not inside the content or the edit
  // would change nothing in length or bytes.
  bool Replace(qsizetype pos, qsizetype count, QByteArrayView bytes);
  bool Insert(qsizetype pos, QByteArrayView bytes) { return Replace(pos, 0, bytes); }
  bool Remove(qsizetype pos, qsizetype count) { return Replace(pos, count, {}); }
  // Writes over the bytes from `pos`; never grows the content (what would
  // fall past the end is left out).
  bool Overwrite(qsizetype pos, QByteArrayView bytes);

  bool CanUndo() const { return done_ > 0; }
  bool CanRedo() const { return done_ < edits_.size(); }
  // Undo and redo return the offset the edit touched, or -1 when there was
  // nothing to undo or redo.
  qsizetype Undo();
  qsizetype Redo();
  // The length the last undone or redone edit leaves at its offset.
  qsizetype LastLength() const { return lastLength_; }

  // Copies up to `count` bytes from `start`; returns how many were copied.
  qsizetype Read(char* dest, qsizetype start, qsizetype count) const;

  bool Modified() const { return modified_; }
  void SetModified(bool modified) { modified_ = modified; }

  // The first offset in [from, to] where `needle` starts (the whole match
  // inside the content), or -1. Without `matchCase` ASCII letters match
  // either case.
  qsizetype Find(QByteArrayView needle, qsizetype from, qsizetype to, bool matchCase) const;

 private:
  // Changed bytes as sorted, disjoint, non-touching ranges [begin, end): a
  // loaded image has none, and typing adds one range at a time.
  struct Range {
    qsizetype begin, end;
  };
  using Ranges = std::vector<Range>;
  struct Edit {
    qsizetype pos;
    QByteArray removed;
    Ranges removedMarks;  // relative to pos
    QByteArray inserted;
  };
  // The marks of [pos, pos + count), relative to pos.
  Ranges MarksIn(qsizetype pos, qsizetype count) const;
  void Apply(qsizetype pos, qsizetype count, const QByteArray& bytes, const Ranges& marks);

  QByteArray bytes_;
  Ranges marks_;
  std::vector<Edit> edits_;
  size_t done_ = 0;  // edits_[0 .. done_) are applied
  qsizetype lastLength_ = 0;
  bool modified_ = false;
};

class HexEditor final : public QAbstractScrollArea {
  Q_OBJECT

 public:
  static constexpr int kBytesPerRow = 16;

  explicit HexEditor(QWidget* parent = nullptr);

  // The content: loading clears the history, the marks, the selection and
  // the modified flag and puts the cursor at 0.
  void LoadFromBytes(QByteArrayView bytes);
  const HexDocument& Document() const { return doc_; }
  qsizetype DataSize() const { return doc_.Size(); }
  qsizetype ReadBuffer(char* dest, qsizetype start, qsizetype count) const { return doc_.Read(dest, start, count); }
  bool Modified() const { return doc_.Modified(); }
  void SetModified(bool modified) { doc_.SetModified(modified); }

  // The cursor: a byte offset, 0 .. DataSize() (the end is where insert mode
  // appends). Seek moves it, drops the selection and scrolls it into view.
  qsizetype CursorPosition() const { return cursor_; }
  void Seek(qsizetype offset);
  bool InsertMode() const { return insertMode_; }
  void SetInsertMode(bool on);
  // True while the cursor is in the text column (else the hex column).
  bool InTextColumn() const { return textColumn_; }
  void SetTextColumn(bool text);

  // The selection runs from SelStart (where the cursor is) to SelEnd (its
  // anchor), either way round, both bytes included; SelCount is 0 without one.
  qsizetype SelStart() const { return cursor_; }
  qsizetype SelEnd() const { return hasSelection_ ? anchor_ : cursor_; }
  qsizetype SelCount() const;
  void SetSelection(qsizetype start, qsizetype end);

  bool Undo();
  bool Redo();
  bool CanUndo() const { return doc_.CanUndo(); }
  bool CanRedo() const { return doc_.CanRedo(); }
  // The clipboard holds a copy as hexadecimal text ("0A 1B …") and as raw
  // bytes. Paste takes the raw bytes when there are any, else the text: as
  // hexadecimal digit pairs when it is written so and the cursor is in the
  // hex column, else its Latin-1 bytes.
  void Cut();
  void Copy() const;
  void Paste();
  qsizetype Find(QByteArrayView needle, qsizetype from, qsizetype to, bool matchCase) const {
    return doc_.Find(needle, from, to, matchCase);
  }

  // Consulted for every key that types a character, before it edits
  // anything: true discards the key.
  void SetKeyFilter(std::function<bool(const QKeyEvent&)> filter) { keyFilter_ = std::move(filter); }

  // The first row in view (for tests and the bench).
  qsizetype TopRow() const;

 signals:
  // The content, the cursor or the selection changed.
  void StateChanged();

 protected:
  void paintEvent(QPaintEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;
  void mouseMoveEvent(QMouseEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;
  bool focusNextPrevChild(bool next) override;

 private:
  struct Hit {
    qsizetype pos;
    bool text;
  };
  void UpdateScrollBars();
  void EnsureCursorVisible();
  void MoveCursor(qsizetype to, bool select);
  bool TypeCharacter(const QString& text);
  void DeleteSelection();
  void AfterEdit(qsizetype cursor);
  Hit HitTest(QPoint at) const;
  int VisibleRows() const;
  int HexX(int column) const;
  int TextX(int column) const;
  int RowHeight() const { return lineHeight_; }

  HexDocument doc_;
  qsizetype cursor_ = 0;
  qsizetype anchor_ = 0;
  bool hasSelection_ = false;
  bool lowNibble_ = false;
  bool highNibbleEdit_ = false;  // the first digit of the byte under the cursor made an edit
  bool insertMode_ = false;
  bool textColumn_ = false;
  bool dragging_ = false;
  int charWidth_ = 8;
  int lineHeight_ = 16;
  int rulerHeight_ = 20;
  std::function<bool(const QKeyEvent&)> keyFilter_;
};

}  // namespace quorvel::ui
