/*
 * Holds and draws the bytes being edited. HexDocument keeps them in one QByteArray with spare
 * capacity, together with a sorted list of changed ranges ("marks") and an undo list of edits, and
 * Replace records each change as one Edit that Apply carries out. HexEditor is a scroll area that
 * draws an offset, a hex and a text column for each row of kBytesPerRow bytes; the vertical scroll
 * bar's value is the top row. The cursor, anchor, selection and half-typed-byte state live in the
 * editor, and each edit ends in AfterEdit, which clamps the cursor, refreshes the scroll bars,
 * repaints and emits StateChanged.
 */
#include "ui/hex_editor.h"

#include <sys/mman.h>

#include <QApplication>
#include <QClipboard>
#include <QFontDatabase>
#include <QKeyEvent>
#include <QMimeData>
#include <QMouseEvent>
#include <QPainter>
#include <QScrollBar>
#include <algorithm>
#include <cmath>
#include <cstring>
#include <utility>

namespace quorvel::ui {

// ---- HexDocument ----------------------------------------------------------------

namespace {
// New memory costs a page fault every 4 KiB on its first touch: tens of
// milliseconds for a 16 MiB image. Large pages make that a handful.
void AdviseHugePages(char* data, qsizetype size) {
  // Large pages are 2 MiB here.
  constexpr uintptr_t kHuge = uintptr_t{2} << 20;
  // Below 4 MiB a whole aligned large page may not fit inside the block, so nothing is advised.
  if (size < static_cast<qsizetype>(2 * kHuge)) return;
  // Rounds the start up and the end down to 2 MiB boundaries, so only whole large pages inside the
  // block are named.
  const uintptr_t begin = (reinterpret_cast<uintptr_t>(data) + kHuge - 1) & ~(kHuge - 1);
  const uintptr_t end = (reinterpret_cast<uintptr_t>(data) + static_cast<uintptr_t>(size)) & ~(kHuge - 1);
  if (end > begin) madvise(reinterpret_cast<void*>(begin), end - begin, MADV_HUGEPAGE);  // advice only
}

// Fills `into` with `size` bytes from `from` (or zeros), keeping `room` bytes
// of capacity.
void Refill(QByteArray& into, const char* from, qsizetype size, qsizetype room) {
  // A shared array or one too small for `room` gets fresh storage; otherwise the present buffer
  // and its capacity are reused.
  if (!into.isDetached() || into.capacity() < room) {
    // Dropping the old contents first means reserve does not copy them.
    into = QByteArray();
    into.reserve(room);
    // Advised over the whole capacity, not just `size`, since later growth lands in that room.
    AdviseHugePages(into.data(), into.capacity());
  }
  into.resize(size);
  // A null `from` gives `size` zero bytes.
  if (from) std::memcpy(into.data(), from, static_cast<size_t>(size));
  else std::memset(into.data(), 0, static_cast<size_t>(size));
}
}  // namespace

void HexDocument::Load(QByteArrayView bytes) {
  const qsizetype size = bytes.size();
  // Room for growth: an eighth of the size, at most 1 MiB, plus 4 KiB. 16 MiB gets 16 MiB + 1 MiB
  // + 4096; 8 KiB gets 8192 + 1024 + 4096 = 13312.
  const qsizetype room = size + std::min<qsizetype>(size / 8, 1 << 20) + 4096;
  Refill(bytes_, bytes.data(), size, room);
  // A load starts with no changed bytes and no undo history.
  marks_.clear();
  edits_.clear();
  done_ = 0;
  lastLength_ = 0;
  modified_ = false;
}

// marks_ is sorted and its half-open ranges never overlap, so only the last range starting at or
// before pos can hold it. With marks [2,5) and [9,10), pos 4 finds [2,5) and is changed; pos 5 is
// not.
bool HexDocument::Changed(qsizetype pos) const {
  auto after =
      std::upper_bound(marks_.begin(), marks_.end(), pos, [](qsizetype p, const Range& r) { return p < r.begin; });
  return after != marks_.begin() && pos < std::prev(after)->end;
}

// Returns the marks overlapping [pos, pos+count), clipped to it and made relative to pos; Replace
// saves them so Undo can restore the marks of removed bytes.
HexDocument::Ranges HexDocument::MarksIn(qsizetype pos, qsizetype count) const {
  Ranges out;
  for (const Range& r : marks_) {
    const qsizetype b = std::max(r.begin, pos), e = std::min(r.end, pos + count);
    if (b < e) out.push_back({b - pos, e - pos});
  }
  return out;
}

void HexDocument::Apply(qsizetype pos, qsizetype count, const QByteArray& bytes, const Ranges& marks) {
  // The bytes: moved within the storage, so that growing never reallocates
  // at the front and shrinking keeps the room.
  const qsizetype oldSize = bytes_.size();
  const qsizetype delta = bytes.size() - count;
  // Grows before the move so the tail has somewhere to go; shrinking waits until after the move.
  if (delta > 0) bytes_.resize(oldSize + delta);
  char* data = bytes_.data();
  // Moves the tail behind the replaced span to its new place; no move is needed when the length
  // stays the same.
  if (delta != 0)
    std::memmove(data + pos + bytes.size(), data + pos + count, static_cast<size_t>(oldSize - pos - count));
  std::memcpy(data + pos, bytes.constData(), static_cast<size_t>(bytes.size()));
  if (delta < 0) bytes_.resize(oldSize + delta);

  // The marks: those before, the new ones, those behind moved by delta.
  Ranges next;
  next.reserve(marks_.size() + marks.size() + 1);
  // Appends a range, merging it into the last one when they touch or overlap, so `next` stays
  // sorted and disjoint; empty ranges are dropped.
  auto add = [&next](qsizetype b, qsizetype e) {
    if (b >= e) return;
    if (!next.empty() && next.back().end >= b) next.back().end = std::max(next.back().end, e);
    else next.push_back({b, e});
  };
  // Marks before pos, cut off at pos.
  for (const Range& r : marks_)
    if (r.begin < pos) add(r.begin, std::min(r.end, pos));
  for (const Range& r : marks) add(pos + r.begin, pos + r.end);
  // Marks reaching past the replaced span, cut to start at its end and shifted by delta. With
  // marks [10,20), replacing 4 bytes at 12 by 2 marked bytes gives [10,12), [12,14), [14,18),
  // merged into [10,18).
  for (const Range& r : marks_)
    if (r.end > pos + count) add(std::max(r.begin, pos + count) + delta, r.end + delta);
  marks_ = std::move(next);
  // Redo reads this to put the cursor behind the bytes it put back.
  lastLength_ = bytes.size();
  modified_ = true;
}

bool HexDocument::Replace(qsizetype pos, qsizetype count, QByteArrayView bytes) {
  // Written as count > Size() - pos so the sum cannot overflow.
  if (pos < 0 || count < 0 || pos > Size() || count > Size() - pos) return false;
  // A replacement by identical bytes records nothing and returns false.
  if (QByteArrayView(bytes_).sliced(pos, count) == bytes) return false;
  // Keeps what is needed both ways: the removed bytes and their marks for Undo, the inserted bytes
  // for Redo.
  Edit edit{pos, bytes_.mid(pos, count), MarksIn(pos, count), bytes.toByteArray()};
  // Each inserted byte is marked as changed.
  Apply(pos, count, edit.inserted, {{0, bytes.size()}});
  // A new edit discards any edits that were undone.
  edits_.resize(done_);
  edits_.push_back(std::move(edit));
  ++done_;
  return true;
}

bool HexDocument::Overwrite(qsizetype pos, QByteArrayView bytes) {
  if (pos < 0 || pos > Size()) return false;
  // Overwriting never grows the document: with size 10, 4 bytes at 8 become 2 bytes.
  const qsizetype count = std::min(bytes.size(), Size() - pos);
  return Replace(pos, count, bytes.first(count));
}

qsizetype HexDocument::Undo() {
  if (!CanUndo()) return -1;
  const Edit& edit = edits_[--done_];
  // Puts the removed bytes back in place of the inserted ones and restores exactly the marks they
  // had before.
  Apply(edit.pos, edit.inserted.size(), edit.removed, edit.removedMarks);
  return edit.pos;
}

qsizetype HexDocument::Redo() {
  if (!CanRedo()) return -1;
  const Edit& edit = edits_[done_++];
  // Redo marks all re-inserted bytes again, as Replace did.
  Apply(edit.pos, edit.removed.size(), edit.inserted, {{0, edit.inserted.size()}});
  return edit.pos;
}

qsizetype HexDocument::Read(char* dest, qsizetype start, qsizetype count) const {
  // Returns the number of bytes copied, 0 when nothing is in range.
  if (start < 0 || count <= 0 || start >= Size()) return 0;
  const qsizetype n = std::min(count, Size() - start);
  std::memcpy(dest, bytes_.constData() + start, static_cast<size_t>(n));
  return n;
}

qsizetype HexDocument::Find(QByteArrayView needle, qsizetype from, qsizetype to, bool matchCase) const {
  const qsizetype n = needle.size();
  if (n == 0 || from < 0) return -1;
  // `to` is the last start offset allowed; when the document is shorter than the needle, last is
  // negative and the next test fails.
  const qsizetype last = std::min(to, Size() - n);  // the last offset a whole match can start at
  if (from > last) return -1;
  if (matchCase) {
    // Cutting the view at last + n keeps any match from starting after last.
    const qsizetype at = QByteArrayView(bytes_).first(last + n).indexOf(needle, from);
    return at;
  }
  // Only ASCII letters are folded; other bytes must match exactly.
  auto fold = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
  const char first = fold(needle[0]);
  const char* data = bytes_.constData();
  for (qsizetype at = from; at <= last; ++at) {
    if (fold(data[at]) != first) continue;
    qsizetype i = 1;
    while (i < n && fold(data[at + i]) == fold(needle[i])) ++i;
    if (i == n) return at;
  }
  return -1;
}

// ---- HexEditor: geometry ----------------------------------------------------------

namespace {
constexpr int kMargin = 6;
constexpr int kOffsetDigits = 8;
// Used for the hex column's width and for where the text column starts.
constexpr int kHexChars = HexEditor::kBytesPerRow * 3 + 1;  // "XX " per byte, one blank after 8
}  // namespace

HexEditor::HexEditor(QWidget* parent) : QAbstractScrollArea(parent) {
  QFont font = QFontDatabase::systemFont(QFontDatabase::FixedFont);
  font.setStyleHint(QFont::Monospace);
  font.setFixedPitch(true);
  // Rows are drawn in runs of characters at whole-pixel columns: a font whose
  // advance has a fraction gets the rest as letter spacing.
  const qreal advance = QFontMetricsF(font).horizontalAdvance(QString(64, QLatin1Char('0'))) / 64;
  // The 0.01 tolerance keeps an advance of 8.005 at 8 instead of 9; an advance of 7.8 gives 8 with
  // 0.2 of letter spacing.
  charWidth_ = std::max(1, static_cast<int>(std::ceil(advance - 0.01)));
  if (charWidth_ - advance > 0.01) font.setLetterSpacing(QFont::AbsoluteSpacing, charWidth_ - advance);
  setFont(font);
  viewport()->setFont(font);
  const QFontMetrics metrics(font);
  lineHeight_ = metrics.height() + 2;
  rulerHeight_ = lineHeight_ + 4;
  setFocusPolicy(Qt::StrongFocus);
  viewport()->setCursor(Qt::IBeamCursor);
  // The scroll value counts rows, so one step is one row.
  verticalScrollBar()->setSingleStep(1);
  connect(verticalScrollBar(), &QScrollBar::valueChanged, viewport(), qOverload<>(&QWidget::update));
  connect(horizontalScrollBar(), &QScrollBar::valueChanged, viewport(), qOverload<>(&QWidget::update));
  UpdateScrollBars();
}

int HexEditor::HexX(int column) const {
  // Margin, offset digits and two blanks, three characters per byte, and one more from column 8
  // on. With charWidth_ 8, column 9 lies at 6 + 80 + 28 * 8 = 310.
  return kMargin + (kOffsetDigits + 2) * charWidth_ + (column * 3 + (column >= 8 ? 1 : 0)) * charWidth_;
}

// One blank separates the hex column from the text column.
int HexEditor::TextX(int column) const { return HexX(0) + (kHexChars + 1) * charWidth_ + column * charWidth_; }

int HexEditor::VisibleRows() const { return std::max(1, (viewport()->height() - rulerHeight_) / lineHeight_); }

qsizetype HexEditor::TopRow() const { return verticalScrollBar()->value(); }

void HexEditor::UpdateScrollBars() {
  // One row more than the bytes fill: the cursor may stand behind the last byte.
  const qsizetype rows = doc_.Size() / kBytesPerRow + 1;
  const int visible = VisibleRows();
  // The highest top row that still fills the view.
  verticalScrollBar()->setRange(0, static_cast<int>(std::max<qsizetype>(0, rows - visible)));
  verticalScrollBar()->setPageStep(visible);
  const int width = TextX(kBytesPerRow) + kMargin;
  // Scrolls only by the part of the rows wider than the viewport.
  horizontalScrollBar()->setRange(0, std::max(0, width - viewport()->width()));
  horizontalScrollBar()->setPageStep(viewport()->width());
  horizontalScrollBar()->setSingleStep(charWidth_);
}

void HexEditor::resizeEvent(QResizeEvent* event) {
  QAbstractScrollArea::resizeEvent(event);
  UpdateScrollBars();
}

void HexEditor::EnsureCursorVisible() {
  // Scrolls the least needed: the cursor row becomes the top row or the bottom row.
  const qsizetype row = cursor_ / kBytesPerRow;
  const qsizetype top = TopRow();
  const int visible = VisibleRows();
  if (row < top) verticalScrollBar()->setValue(static_cast<int>(row));
  else if (row >= top + visible) verticalScrollBar()->setValue(static_cast<int>(row - visible + 1));
}

// ---- HexEditor: content and cursor ------------------------------------------------

void HexEditor::LoadFromBytes(QByteArrayView bytes) {
  doc_.Load(bytes);
  cursor_ = anchor_ = 0;
  hasSelection_ = false;
  lowNibble_ = false;
  UpdateScrollBars();
  verticalScrollBar()->setValue(0);
  viewport()->update();
  emit StateChanged();
}

void HexEditor::Seek(qsizetype offset) {
  // Size() is allowed: the place behind the last byte.
  cursor_ = anchor_ = std::clamp<qsizetype>(offset, 0, doc_.Size());
  hasSelection_ = false;
  lowNibble_ = false;
  EnsureCursorVisible();
  viewport()->update();
  emit StateChanged();
}

void HexEditor::SetInsertMode(bool on) {
  insertMode_ = on;
  lowNibble_ = false;
  viewport()->update();
  emit StateChanged();
}

void HexEditor::SetTextColumn(bool text) {
  textColumn_ = text;
  lowNibble_ = false;
  viewport()->update();
}

// The selection runs inclusively from the lower to the higher of cursor and anchor, capped at the
// last byte because the cursor may stand at Size(). Cursor 10, anchor 4 in 20 bytes selects 7; in
// 10 bytes it selects 6.
qsizetype HexEditor::SelCount() const {
  if (!hasSelection_ || doc_.Size() == 0) return 0;
  const qsizetype lo = std::min(cursor_, anchor_);
  const qsizetype hi = std::min(std::max(cursor_, anchor_), doc_.Size() - 1);
  return hi >= lo ? hi - lo + 1 : 0;
}

void HexEditor::SetSelection(qsizetype start, qsizetype end) {
  cursor_ = std::clamp<qsizetype>(start, 0, doc_.Size());
  anchor_ = std::clamp<qsizetype>(end, 0, doc_.Size());
  hasSelection_ = true;
  lowNibble_ = false;
  EnsureCursorVisible();
  viewport()->update();
  emit StateChanged();
}

void HexEditor::MoveCursor(qsizetype to, bool select) {
  to = std::clamp<qsizetype>(to, 0, doc_.Size());
  if (select) {
    // The first extended move anchors at the cursor; further ones keep that anchor.
    if (!hasSelection_) anchor_ = cursor_;
    hasSelection_ = true;
  } else {
    hasSelection_ = false;
    anchor_ = to;
  }
  cursor_ = to;
  lowNibble_ = false;
  EnsureCursorVisible();
  viewport()->update();
  emit StateChanged();
}

// lowNibble_ is left alone here: TypeCharacter depends on it staying set after a first hex digit,
// and other callers clear it themselves.
void HexEditor::AfterEdit(qsizetype cursor) {
  cursor_ = anchor_ = std::clamp<qsizetype>(cursor, 0, doc_.Size());
  hasSelection_ = false;
  UpdateScrollBars();
  EnsureCursorVisible();
  viewport()->update();
  emit StateChanged();
}

// ---- HexEditor: edits ---------------------------------------------------------------

bool HexEditor::Undo() {
  const qsizetype at = doc_.Undo();
  if (at < 0) return false;
  lowNibble_ = false;
  AfterEdit(at);
  return true;
}

bool HexEditor::Redo() {
  const qsizetype at = doc_.Redo();
  if (at < 0) return false;
  lowNibble_ = false;
  // The cursor goes behind the re-done bytes.
  AfterEdit(at + doc_.LastLength());
  return true;
}

void HexEditor::DeleteSelection() {
  const qsizetype count = SelCount();
  if (count == 0) return;
  const qsizetype lo = std::min(cursor_, anchor_);
  doc_.Remove(lo, count);
  lowNibble_ = false;
  AfterEdit(lo);
}

void HexEditor::Copy() const {
  const qsizetype count = SelCount();
  if (count == 0) return;
  const QByteArray bytes = doc_.Bytes().mid(std::min(cursor_, anchor_), count);
  auto* mime = new QMimeData;
  mime->setData(QStringLiteral("application/octet-stream"), bytes);
  // Text as upper-case pairs separated by blanks, which HexPairs reads back on Paste.
  mime->setText(QString::fromLatin1(bytes.toHex(' ').toUpper()));
  QApplication::clipboard()->setMimeData(mime);
}

void HexEditor::Cut() {
  if (SelCount() == 0) return;
  Copy();
  DeleteSelection();
}

namespace {
// "0A 1b 2C" (blanks and line breaks anywhere between pairs) → bytes; empty
// when the text is not written as whole hexadecimal pairs.
QByteArray HexPairs(const QString& text) {
  QByteArray digits;
  for (QChar c : text) {
    if (c.isSpace()) continue;
    // Any character other than whitespace and ASCII hex digits rejects the whole text.
    if (!isxdigit(c.unicode()) || c.unicode() > 0x7F) return {};
    digits.append(static_cast<char>(c.unicode()));
  }
  if (digits.isEmpty() || digits.size() % 2 != 0) return {};
  return QByteArray::fromHex(digits);
}
}  // namespace

void HexEditor::Paste() {
  const QMimeData* mime = QApplication::clipboard()->mimeData();
  if (!mime) return;
  // Raw bytes from Copy come first; text is only the fallback.
  QByteArray bytes = mime->data(QStringLiteral("application/octet-stream"));
  if (bytes.isEmpty() && mime->hasText()) {
    const QString text = mime->text();
    // In the hex column text is read as hex pairs first, then as Latin-1 characters when it is
    // not.
    if (!textColumn_) bytes = HexPairs(text);
    if (bytes.isEmpty()) bytes = text.toLatin1();
  }
  if (bytes.isEmpty()) return;
  const qsizetype count = SelCount();
  // Pasting starts at the selection's first byte, or at the cursor.
  const qsizetype at = count ? std::min(cursor_, anchor_) : cursor_;
  lowNibble_ = false;
  if (insertMode_) {
    // Insert mode replaces the selection by the pasted bytes.
    doc_.Replace(at, count, bytes);
    AfterEdit(at + bytes.size());
  } else {
    // Overwrite mode ignores the selection's length and writes from its start, clipped at the end
    // of the document.
    doc_.Overwrite(at, bytes);
    AfterEdit(std::min(at + bytes.size(), doc_.Size()));
  }
}

bool HexEditor::TypeCharacter(const QString& text) {
  if (text.size() != 1) return false;
  const char16_t c = text[0].unicode();
  // Only printable Latin-1 characters, one per call.
  if (c < 0x20 || c == 0x7F || c > 0xFF) return false;
  const qsizetype size = doc_.Size();
  if (!textColumn_) {
    if (!isxdigit(c)) return false;
    // Reads "0" plus the digit as one byte, giving the digit's value 0..15.
    const int nibble = QByteArray::fromHex(QByteArray(1, '0') + static_cast<char>(c)).at(0);
    if (insertMode_ && !lowNibble_) {
      // In insert mode the first digit inserts a new byte with that high nibble and a zero low
      // nibble.
      if (!doc_.Insert(cursor_, QByteArray(1, static_cast<char>(nibble << 4)))) return false;
      lowNibble_ = true;
      // Records that the first digit pushed an edit, which the second digit takes back.
      highNibbleEdit_ = true;
      AfterEdit(cursor_);
      return true;
    }
    if (cursor_ >= size) return false;  // overwriting never appends
    const uint8_t old = doc_.At(cursor_);
    // With old byte 0x3C, typing 'A' gives 0xAC, then '5' gives 0xA5.
    const uint8_t value = lowNibble_ ? (old & 0xF0) | nibble : static_cast<uint8_t>((nibble << 4) | (old & 0x0F));
    const QByteArray byte(1, static_cast<char>(value));
    if (!lowNibble_) {
      // Overwrite returns false when the byte does not change (0xAC with 'A'), so no edit is
      // pushed and the second digit overwrites without an Undo.
      highNibbleEdit_ = doc_.Overwrite(cursor_, byte);
      lowNibble_ = true;
      AfterEdit(cursor_);
      return true;
    }
    // The second digit completes the byte: the first digit's edit is taken
    // back and the whole byte becomes one edit, so that Undo takes back the
    // byte typed, not half of it.
    if (std::exchange(highNibbleEdit_, false)) {
      doc_.Undo();
      // In insert mode the half byte was inserted, so the whole byte is inserted again in its
      // place.
      if (insertMode_) doc_.Insert(cursor_, byte);
      else doc_.Overwrite(cursor_, byte);
    } else {
      doc_.Overwrite(cursor_, byte);
    }
    lowNibble_ = false;
    AfterEdit(cursor_ + 1);
    return true;
  }
  // In the text column the byte is the character's Latin-1 code.
  const QByteArray byte(1, static_cast<char>(c));
  if (insertMode_) {
    if (!doc_.Insert(cursor_, byte)) return false;
  } else {
    if (cursor_ >= size) return false;
    doc_.Overwrite(cursor_, byte);
  }
  lowNibble_ = false;
  AfterEdit(cursor_ + 1);
  return true;
}

// ---- HexEditor: keys and mouse ------------------------------------------------------

bool HexEditor::focusNextPrevChild(bool) { return false; }  // Tab switches columns

void HexEditor::keyPressEvent(QKeyEvent* event) {
  const bool shift = event->modifiers() & Qt::ShiftModifier;
  const bool ctrl = event->modifiers() & Qt::ControlModifier;
  const qsizetype page = static_cast<qsizetype>(VisibleRows()) * kBytesPerRow;
  const qsizetype rowStart = cursor_ - cursor_ % kBytesPerRow;
  // The cursor goes to Size(), behind the last byte; SelCount caps the selection at the last byte.
  if (event == QKeySequence::SelectAll) {
    anchor_ = 0;
    cursor_ = doc_.Size();
    hasSelection_ = doc_.Size() > 0;
    viewport()->update();
    emit StateChanged();
    return;
  }
  switch (event->key()) {
    case Qt::Key_Left: MoveCursor(cursor_ - 1, shift); return;
    case Qt::Key_Right: MoveCursor(cursor_ + 1, shift); return;
    case Qt::Key_Up: MoveCursor(cursor_ - kBytesPerRow, shift); return;
    case Qt::Key_Down: MoveCursor(cursor_ + kBytesPerRow, shift); return;
    case Qt::Key_PageUp: MoveCursor(cursor_ - page, shift); return;
    case Qt::Key_PageDown: MoveCursor(cursor_ + page, shift); return;
    case Qt::Key_Home: MoveCursor(ctrl ? 0 : rowStart, shift); return;
    case Qt::Key_End:
      // End stops at the row's last byte, or at Size() on a short last row.
      MoveCursor(ctrl ? doc_.Size() : std::min(rowStart + kBytesPerRow - 1, doc_.Size()), shift);
      return;
    case Qt::Key_Tab:
    case Qt::Key_Backtab: SetTextColumn(!textColumn_); return;
    case Qt::Key_Insert:
      // Only the bare key toggles the mode; Insert with modifiers is swallowed.
      if (event->modifiers() == Qt::NoModifier) SetInsertMode(!insertMode_);
      return;
    case Qt::Key_Backspace:
      if (insertMode_ && SelCount()) DeleteSelection();
      else if (insertMode_ && cursor_ > 0) {
        doc_.Remove(cursor_ - 1, 1);
        lowNibble_ = false;
        AfterEdit(cursor_ - 1);
      } else if (!insertMode_) MoveCursor(cursor_ - 1, false);
      return;
    case Qt::Key_Delete:
      if (!insertMode_) return;  // overwrite mode keeps the length
      if (SelCount()) DeleteSelection();
      else if (cursor_ < doc_.Size()) {
        doc_.Remove(cursor_, 1);
        lowNibble_ = false;
        AfterEdit(cursor_);
      }
      return;
    default: break;
  }
  const QString text = event->text();
  if (!ctrl && text.size() == 1 && text[0].isPrint()) {
    // A printable key may be taken by keyFilter_ before it is typed.
    if (keyFilter_ && keyFilter_(*event)) return;
    TypeCharacter(text);
    return;
  }
  QAbstractScrollArea::keyPressEvent(event);
}

HexEditor::Hit HexEditor::HitTest(QPoint at) const {
  const int x = at.x() + horizontalScrollBar()->value();
  // Points over the ruler count as the first visible row.
  const qsizetype row = TopRow() + std::max(0, at.y() - rulerHeight_) / lineHeight_;
  // The text column starts half a character before its first byte.
  bool text = x >= TextX(0) - charWidth_ / 2;
  int column = 0;
  if (text) {
    column = std::clamp((x - TextX(0)) / charWidth_, 0, kBytesPerRow - 1);
  } else {
    // Takes the rightmost column whose start, less half a character, is not right of x; points
    // further left give column 0.
    for (column = kBytesPerRow - 1; column > 0 && x < HexX(column) - charWidth_ / 2; --column) {
    }
  }
  // Points behind the last byte land on Size().
  return {std::clamp<qsizetype>(row * kBytesPerRow + column, 0, doc_.Size()), text};
}

void HexEditor::mousePressEvent(QMouseEvent* event) {
  if (event->button() != Qt::LeftButton) {
    QAbstractScrollArea::mousePressEvent(event);
    return;
  }
  const Hit hit = HitTest(event->position().toPoint());
  // A click also chooses the active column.
  textColumn_ = hit.text;
  dragging_ = true;
  MoveCursor(hit.pos, event->modifiers() & Qt::ShiftModifier);
}

void HexEditor::mouseMoveEvent(QMouseEvent* event) {
  if (!dragging_ || !(event->buttons() & Qt::LeftButton)) return;
  const Hit hit = HitTest(event->position().toPoint());
  // Moves within the same byte do not repaint or signal.
  if (hit.pos == cursor_) return;
  MoveCursor(hit.pos, true);
}

// ---- HexEditor: painting ------------------------------------------------------------

void HexEditor::paintEvent(QPaintEvent*) {
  QPainter p(viewport());
  const QPalette& pal = palette();
  const int width = viewport()->width();
  p.fillRect(viewport()->rect(), pal.base());
  // Everything below is drawn in unscrolled coordinates.
  p.translate(-horizontalScrollBar()->value(), 0);
  const int ascent = fontMetrics().ascent() + 1;
  const QColor offsetColour = pal.color(QPalette::PlaceholderText);
  const QColor changedColour(0xd0, 0x10, 0x10);
  const QColor textColour = pal.color(QPalette::Text);

  // The ruler: byte numbers over both columns.
  p.fillRect(QRect(0, 0, TextX(kBytesPerRow) + kMargin + horizontalScrollBar()->value() + width, rulerHeight_),
             pal.window());
  p.setPen(offsetColour);
  for (int c = 0; c < kBytesPerRow; ++c) {
    p.drawText(HexX(c), ascent + 1, QString::asprintf("%02X", c));
    p.drawText(TextX(c), ascent + 1, QString::number(c, 16).toUpper());
  }
  p.drawLine(0, rulerHeight_ - 1, TextX(kBytesPerRow) + kMargin, rulerHeight_ - 1);
  // Rows are clipped below the ruler so they never draw over it.
  p.setClipRect(QRect(0, rulerHeight_, TextX(kBytesPerRow) + kMargin + width, viewport()->height()));

  const qsizetype size = doc_.Size();
  const qsizetype selCount = SelCount();
  const qsizetype selLo = selCount ? std::min(cursor_, anchor_) : -1;
  // With no selection, -1..-2 holds no offset, so no byte is drawn as selected.
  const qsizetype selHi = selCount ? selLo + selCount - 1 : -2;
  const QColor highlight = pal.color(QPalette::Highlight);
  const QColor highlightText = pal.color(QPalette::HighlightedText);
  // One extra row for a partly visible bottom row.
  const int rows = VisibleRows() + 1;
  const qsizetype top = TopRow();
  const char* data = doc_.Bytes().constData();
  for (int r = 0; r < rows; ++r) {
    const qsizetype row = top + r;
    const qsizetype first = row * kBytesPerRow;
    // The row whose first offset equals Size() is still drawn, with its offset only, so the cursor
    // behind the last byte has a row.
    if (first > size) break;
    const int y = rulerHeight_ + r * lineHeight_;
    p.setPen(offsetColour);
    p.drawText(kMargin, y + ascent, QString::asprintf("%08llX", static_cast<unsigned long long>(first)));
    // Bytes of one look (plain, changed, selected) are drawn as one run: a
    // fixed-pitch font puts each character where its column is.
    const int count = static_cast<int>(std::min<qsizetype>(kBytesPerRow, size - first));
    // 2 for selected, 1 for changed, 0 for plain; the selection wins over changed.
    int look[kBytesPerRow];
    for (int c = 0; c < count; ++c) {
      const qsizetype at = first + c;
      look[c] = at >= selLo && at <= selHi ? 2 : doc_.Changed(at) ? 1 : 0;
    }
    static constexpr char kDigits[] = "0123456789ABCDEF";
    for (int c = 0; c < count;) {
      int end = c + 1;
      while (end < count && look[end] == look[c]) ++end;
      QString hex, text;
      for (int k = c; k < end; ++k) {
        const uint8_t byte = static_cast<uint8_t>(data[first + k]);
        // Two blanks before column 8, matching the gap in HexX.
        if (k > c) hex += k == 8 ? QLatin1String("  ") : QLatin1String(" ");
        hex += QLatin1Char(kDigits[byte >> 4]);
        hex += QLatin1Char(kDigits[byte & 15]);
        text += byte >= 0x20 && byte < 0x7F ? QLatin1Char(static_cast<char>(byte)) : QLatin1Char('.');
      }
      if (look[c] == 2) {
        // From the first pair's start to the end of the last pair's second digit.
        p.fillRect(QRect(HexX(c), y, HexX(end - 1) + 2 * charWidth_ - HexX(c), lineHeight_), highlight);
        p.fillRect(QRect(TextX(c), y, (end - c) * charWidth_, lineHeight_), highlight);
      }
      p.setPen(look[c] == 2 ? highlightText : look[c] == 1 ? changedColour : textColour);
      p.drawText(HexX(c), y + ascent, hex);
      p.drawText(TextX(c), y + ascent, text);
      c = end;
    }
  }

  // The cursor: a box in the active column, an underline in the other.
  const qsizetype cursorRow = cursor_ / kBytesPerRow;
  if (cursorRow >= top && cursorRow < top + rows) {
    const int c = static_cast<int>(cursor_ % kBytesPerRow);
    const int y = rulerHeight_ + static_cast<int>(cursorRow - top) * lineHeight_;
    // The box moves to the second digit after a first hex digit; insert mode draws a 2-pixel bar
    // instead of a box.
    const QRect hexBox(HexX(c) + (lowNibble_ ? charWidth_ : 0), y, insertMode_ ? 2 : charWidth_, lineHeight_);
    const QRect textBox(TextX(c), y, insertMode_ ? 2 : charWidth_, lineHeight_);
    const QRect active = textColumn_ ? textBox : hexBox;
    const QRect other = textColumn_ ? hexBox : textBox;
    p.setPen(textColour);
    // Filled when focused, outlined otherwise; insert mode's bar is opaque.
    if (hasFocus()) p.fillRect(active, QColor(0, 0, 0, insertMode_ ? 255 : 70));
    else p.drawRect(active.adjusted(0, 0, -1, -1));
    // The other column gets an underline at least one character wide.
    p.drawLine(other.left(), other.bottom(), other.left() + std::max(other.width(), charWidth_), other.bottom());
  }
}

}  // namespace quorvel::ui
