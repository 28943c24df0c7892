// The hex editor: its document against a plain byte-array model that keeps a
// whole copy per step (a table of edits with undo and redo, and a long
// randomised sequence), search, and the widget's keys and clipboard.
#include <QApplication>
#include <QClipboard>
#include <QMimeData>
#include <QtTest>
#include <random>
#include <vector>

#include "ui/hex_editor.h"

using quorvel::ui::HexDocument;
using quorvel::ui::HexEditor;

namespace {

// The reference: every state kept whole, marks included.
struct Model {
  // One whole snapshot of the content, with a mark byte beside each content byte: '\1' for a byte
  // put there by an edit, '\0' for a byte as loaded, so marks always has the length of bytes.
  struct State {
    QByteArray bytes, marks;
  };
  // The full history; states[0] is the loaded content and is never dropped, since Replace only
  // cuts states after the current one.
  std::vector<State> states;
  // Index of the current state in states; Undo and Redo move only this index, never the snapshots.
  size_t at = 0;

  explicit Model(const QByteArray& bytes) { states.push_back({bytes, QByteArray(bytes.size(), '\0')}); }
  const State& Now() const { return states[at]; }
  // Mirrors the document's edit rule: a refused range or a no-op leaves history untouched and
  // returns false; otherwise the new snapshot replaces the range and marks just the inserted
  // bytes, so earlier marks shift with their bytes (a mark at 8 sits at 11 after three bytes go in
  // at 2).
  bool Replace(qsizetype pos, qsizetype count, const QByteArray& bytes) {
    const State& s = Now();
    // pos equal to the size with count 0 is allowed, which is how an append is written; on
    // "0123456789", Replace(11, 0, "a") and Replace(8, 3, "") are both refused.
    if (pos < 0 || count < 0 || pos + count > s.bytes.size()) return false;
    // Equal bytes are no edit, which also makes an empty replacement of an empty range a no-op, as
    // when an Overwrite is clipped to nothing at the end.
    if (s.bytes.mid(pos, count) == bytes) return false;
    State next = s;
    next.bytes.replace(pos, count, bytes);
    next.marks.replace(pos, count, QByteArray(bytes.size(), '\1'));
    // An edit after Undo drops every redo state beyond the current one before the new snapshot is
    // appended.
    states.resize(at + 1);
    states.push_back(next);
    ++at;
    return true;
  }
  bool Undo() { return at > 0 ? (--at, true) : false; }
  bool Redo() { return at + 1 < states.size() ? (++at, true) : false; }
};

// Reads the document's per-byte Changed flags into the model's mark form so the two compare as
// byte arrays.
QByteArray Marks(const HexDocument& doc) {
  QByteArray marks(doc.Size(), '\0');
  for (qsizetype i = 0; i < doc.Size(); ++i) marks[i] = doc.Changed(i) ? '\1' : '\0';
  return marks;
}

// Overwrite has no model operation of its own; the tests turn it into a Replace of equal length
// clipped at the end of the content.
enum class Op { Replace, Overwrite, Undo, Redo };
// Only Replace and Overwrite read pos and bytes, and only Replace reads count.
struct Step {
  Op op;
  qsizetype pos = 0;
  qsizetype count = 0;
  QByteArray bytes;
};

QByteArray Bytes(const char* text) { return QByteArray(text); }

}  // namespace

// Lets a QTest data column hold the step list.
Q_DECLARE_METATYPE(std::vector<Step>)

class HexEditorTest : public QObject {
  Q_OBJECT

 private slots:
  void documentFollowsTheModel_data() {
    QTest::addColumn<QByteArray>("start");
    QTest::addColumn<std::vector<Step>>("steps");
    const QByteArray ten = "0123456789";
    // The second Redo has nothing left to redo, so both sides must return false there.
    QTest::newRow("overwrite, undo, redo")
        << ten << std::vector<Step>{{Op::Overwrite, 3, 0, "ab"}, {Op::Undo}, {Op::Redo}, {Op::Redo}};
    // After "<<" the content is 12 bytes, so position 12 appends ">"; the fourth Undo runs past
    // the loaded state and fails.
    QTest::newRow("insert at both ends and remove") << ten
                                                    << std::vector<Step>{{Op::Replace, 0, 0, "<<"},
                                                                         {Op::Replace, 12, 0, ">"},
                                                                         {Op::Replace, 5, 4, ""},
                                                                         {Op::Undo},
                                                                         {Op::Undo},
                                                                         {Op::Undo},
                                                                         {Op::Undo}};
    // The Replace after Undo drops the pending redo of "y", so the Redo right after it fails.
    QTest::newRow("an edit after undo drops the redo") << ten
                                                       << std::vector<Step>{{Op::Overwrite, 0, 0, "x"},
                                                                            {Op::Overwrite, 1, 0, "y"},
                                                                            {Op::Undo},
                                                                            {Op::Replace, 4, 2, "zzz"},
                                                                            {Op::Redo},
                                                                            {Op::Undo},
                                                                            {Op::Undo},
                                                                            {Op::Redo}};
    QTest::newRow("marks move with an insertion")
        << ten << std::vector<Step>{{Op::Overwrite, 8, 0, "Q"}, {Op::Replace, 2, 0, "ins"}, {Op::Undo}};
    // "23" at 2 and "0" at 0 equal the bytes there, so neither is an edit and the Undo has nothing
    // to take back.
    QTest::newRow("same bytes are no edit")
        << ten << std::vector<Step>{{Op::Overwrite, 2, 0, "23"}, {Op::Replace, 0, 1, "0"}, {Op::Undo}};
    // Overwrite of "abcd" at 8 of 10 bytes writes only "ab"; Overwrite at 10 is clipped to nothing
    // and is no edit.
    QTest::newRow("overwrite stops at the end")
        << ten << std::vector<Step>{{Op::Overwrite, 8, 0, "abcd"}, {Op::Overwrite, 10, 0, "e"}, {Op::Undo}};
    QTest::newRow("ranges outside are refused")
        << ten << std::vector<Step>{{Op::Replace, 11, 0, "a"}, {Op::Replace, 8, 3, ""}, {Op::Replace, -1, 1, ""}};
    // From empty content, "abc" goes in at 0 and is removed again, then the two edits are undone
    // and one redone.
    QTest::newRow("empty content grows and shrinks")
        << QByteArray()
        << std::vector<Step>{{Op::Replace, 0, 0, "abc"}, {Op::Replace, 0, 3, ""}, {Op::Undo}, {Op::Undo}, {Op::Redo}};
  }

  void documentFollowsTheModel() {
    QFETCH(QByteArray, start);
    QFETCH(std::vector<Step>, steps);
    HexDocument doc;
    doc.Load(start);
    Model model(start);
    for (size_t i = 0; i < steps.size(); ++i) {
      const Step& s = steps[i];
      bool expected = false, got = false;
      switch (s.op) {
        case Op::Replace:
          expected = model.Replace(s.pos, s.count, s.bytes);
          got = doc.Replace(s.pos, s.count, s.bytes);
          break;
        case Op::Overwrite: {
          // Clips the overwrite at the end: "abcd" at 8 of 10 bytes gives n = min(4, 2) = 2, and
          // at 10 gives n = 0.
          const qsizetype n = std::min(s.bytes.size(), model.Now().bytes.size() - s.pos);
          expected = model.Replace(s.pos, n, s.bytes.left(n));
          got = doc.Overwrite(s.pos, s.bytes);
          break;
        }
        case Op::Undo:
          expected = model.Undo();
          // Undo and Redo report failure as a negative return, so anything from zero up counts as
          // done.
          got = doc.Undo() >= 0;
          break;
        case Op::Redo:
          expected = model.Redo();
          got = doc.Redo() >= 0;
          break;
      }
      QVERIFY2(got == expected, qPrintable(QString("step %1").arg(i)));
      // Content and marks are compared after every step, not only at the end, so the first
      // diverging step is the one reported.
      QCOMPARE(doc.Bytes(), model.Now().bytes);
      QCOMPARE(Marks(doc), model.Now().marks);
    }
  }

  void randomisedSequence() {
    // A fixed seed makes a failing step number repeatable; four letters only make equal-bytes
    // no-edits frequent.
    std::mt19937 rng(20261213);
    QByteArray start(300, '\0');
    for (qsizetype i = 0; i < start.size(); ++i) start[i] = static_cast<char>(rng() % 4 + 'a');
    HexDocument doc;
    doc.Load(start);
    Model model(start);
    // Picks from 0 to n inclusive, and 0 whenever n is zero or less.
    auto pick = [&rng](qsizetype n) { return n <= 0 ? qsizetype(0) : static_cast<qsizetype>(rng() % (n + 1)); };
    for (int i = 0; i < 3000; ++i) {
      const qsizetype size = model.Now().bytes.size();
      // Kinds 0 and 1 replace, 2 overwrites, 3 and 4 undo, 5 redoes, so undo is about twice as
      // likely as redo.
      const int kind = static_cast<int>(rng() % 6);
      // Zero to six bytes; an empty replacement over a non-empty range is a removal, and over an
      // empty range a no-op.
      QByteArray bytes(pick(6), '\0');
      for (char& b : bytes) b = static_cast<char>(rng() % 4 + 'a');
      bool expected = false, got = false;
      if (kind <= 1) {  // replace, insert or remove
        const qsizetype pos = pick(size);
        // The count never reaches past the end and is at most 5, so these replaces are never
        // refused for their range.
        const qsizetype count = pick(std::min<qsizetype>(size - pos, 5));
        expected = model.Replace(pos, count, bytes);
        got = doc.Replace(pos, count, bytes);
      } else if (kind == 2) {
        const qsizetype pos = pick(size);
        const qsizetype n = std::min(bytes.size(), size - pos);
        expected = model.Replace(pos, n, bytes.left(n));
        got = doc.Overwrite(pos, bytes);
      } else if (kind <= 4) {
        expected = model.Undo();
        got = doc.Undo() >= 0;
      } else {
        expected = model.Redo();
        got = doc.Redo() >= 0;
      }
      QVERIFY2(got == expected, qPrintable(QString("step %1").arg(i)));
      QVERIFY2(doc.Bytes() == model.Now().bytes, qPrintable(QString("step %1").arg(i)));
      QVERIFY2(Marks(doc) == model.Now().marks, qPrintable(QString("step %1").arg(i)));
      QCOMPARE(doc.CanUndo(), model.at > 0);
      QCOMPARE(doc.CanRedo(), model.at + 1 < model.states.size());
    }
    // Undo all the way back gives the loaded bytes, unmarked.
    while (doc.Undo() >= 0) {
    }
    QCOMPARE(doc.Bytes(), start);
    QCOMPARE(Marks(doc), QByteArray(start.size(), '\0'));
  }

  // Modified is relative to the point last set unmodified: after SetModified(false), an Undo moves
  // away from that content and is modified again, while Load clears both the flag and the history.
  void modifiedFlag() {
    HexDocument doc;
    doc.Load("abc");
    QVERIFY(!doc.Modified());
    doc.Overwrite(0, "a");  // no change
    QVERIFY(!doc.Modified());
    doc.Overwrite(0, "x");
    QVERIFY(doc.Modified());
    doc.SetModified(false);
    doc.Undo();
    QVERIFY(doc.Modified());
    doc.Load("abc");
    QVERIFY(!doc.Modified() && !doc.CanUndo());
  }

  void find_data() {
    QTest::addColumn<QByteArray>("needle");
    QTest::addColumn<qsizetype>("from");
    QTest::addColumn<qsizetype>("to");
    QTest::addColumn<bool>("matchCase");
    QTest::addColumn<qsizetype>("found");
    // content: "xAbyabzAB"
    QTest::newRow("any case") << Bytes("ab") << qsizetype(0) << qsizetype(8) << false << qsizetype(1);
    QTest::newRow("match case") << Bytes("ab") << qsizetype(0) << qsizetype(8) << true << qsizetype(4);
    QTest::newRow("from inside") << Bytes("ab") << qsizetype(2) << qsizetype(8) << false << qsizetype(4);
    // The only case-exact "AB" starts at 7, beyond `to` = 6, so nothing is found; the next row,
    // with `to` = 7, finds it.
    QTest::newRow("match must start by `to`") << Bytes("AB") << qsizetype(5) << qsizetype(6) << true << qsizetype(-1);
    QTest::newRow("last bytes") << Bytes("AB") << qsizetype(5) << qsizetype(7) << true << qsizetype(7);
    // "ABx" would need a byte after offset 8, so even the ignore-case match at 7 is refused.
    QTest::newRow("not past the end") << Bytes("ABx") << qsizetype(0) << qsizetype(8) << false << qsizetype(-1);
    QTest::newRow("start beyond") << Bytes("b") << qsizetype(9) << qsizetype(8) << false << qsizetype(-1);
  }

  void find() {
    QFETCH(QByteArray, needle);
    QFETCH(qsizetype, from);
    QFETCH(qsizetype, to);
    QFETCH(bool, matchCase);
    QFETCH(qsizetype, found);
    HexDocument doc;
    doc.Load("xAbyabzAB");
    QCOMPARE(doc.Find(needle, from, to, matchCase), found);
  }

  // Keys: hex digits fill a byte nibble by nibble, the text column types
  // characters; insert mode grows the content; the key filter discards.
  void typing() {
    HexEditor editor;
    editor.resize(600, 300);
    editor.LoadFromBytes(QByteArray(4, '\0'));
    // Two hex digits fill byte 0, high nibble first, and only the second moves the cursor on to
    // byte 1.
    QTest::keyClicks(&editor, "4f");
    QCOMPARE(editor.Document().Bytes(), QByteArray::fromHex("4f000000"));
    QCOMPARE(editor.CursorPosition(), qsizetype(1));
    // Tab moves the cursor to the text column, where each key is one character byte: 'H' is 0x48
    // and 'i' is 0x69.
    QTest::keyClick(&editor, Qt::Key_Tab);
    QTest::keyClicks(&editor, "Hi");
    QCOMPARE(editor.Document().Bytes(), QByteArray::fromHex("4f486900"));
    QVERIFY(editor.Document().Changed(2) && !editor.Document().Changed(3));
    QTest::keyClicks(&editor, "!?");  // the second falls past the end: overwrite never appends
    QCOMPARE(editor.DataSize(), qsizetype(4));
    // Insert switches to insert mode; Home and Tab put the cursor back at byte 0 in the hex
    // column, where 'a' inserts a new byte 0xa0 and '5' completes it as 0xa5.
    QTest::keyClick(&editor, Qt::Key_Insert);
    QTest::keyClick(&editor, Qt::Key_Home);
    QTest::keyClick(&editor, Qt::Key_Tab);
    QTest::keyClicks(&editor, "a");
    QCOMPARE(editor.Document().Bytes(), QByteArray::fromHex("a04f486921"));
    QTest::keyClicks(&editor, "5");
    QCOMPARE(editor.Document().Bytes(), QByteArray::fromHex("a54f486921"));
    // A filter that returns true swallows every key, so the size stays 5.
    editor.SetKeyFilter([](const QKeyEvent&) { return true; });
    QTest::keyClicks(&editor, "77");
    QCOMPARE(editor.DataSize(), qsizetype(5));
    // Every byte typed undoes on its own, back to the loaded bytes.
    int undos = 0;
    while (editor.Undo()) ++undos;
    // Five undoable edits: 0x4f, 'H', 'i', '!' and 0xa5, each byte one step however many keys it
    // took.
    QCOMPARE(undos, 5);
    QCOMPARE(editor.Document().Bytes(), QByteArray(4, '\0'));
  }

  // Undo takes back the byte typed, both digits, in either mode; a digit
  // left alone (the cursor moved on) is an edit of its own.
  void undoTakesBackATypedByte_data() {
    QTest::addColumn<bool>("insert");
    QTest::addColumn<QByteArray>("loaded");
    QTest::addColumn<QString>("keys");  // '>' moves the cursor right
    QTest::addColumn<QByteArray>("typed");
    QTest::addColumn<QByteArray>("afterOneUndo");
    QTest::newRow("overwrite") << false << QByteArray::fromHex("0011") << "ab" << QByteArray::fromHex("ab11")
                               << QByteArray::fromHex("0011");
    // The first digit leaves the byte as it was, yet the pair is still one edit that a single Undo
    // removes.
    QTest::newRow("overwrite, first digit as it was") << false << QByteArray::fromHex("a0") << "a5"
                                                      << QByteArray::fromHex("a5") << QByteArray::fromHex("a0");
    // Each byte is its own edit, so one Undo takes back only the second byte, 0xcd.
    QTest::newRow("overwrite, two bytes") << false << QByteArray::fromHex("0000") << "abcd"
                                          << QByteArray::fromHex("abcd") << QByteArray::fromHex("ab00");
    QTest::newRow("insert") << true << QByteArray::fromHex("11") << "ab" << QByteArray::fromHex("ab11")
                            << QByteArray::fromHex("11");
    // Right from the last byte moves the cursor to the end, where insert mode appends 0x3c.
    QTest::newRow("insert at the end") << true << QByteArray::fromHex("11") << ">3c" << QByteArray::fromHex("113c")
                                       << QByteArray::fromHex("11");
    // Moving right after one digit closes the byte as 0xa0, and that half byte is undone on its
    // own.
    QTest::newRow("one digit, then away") << false << QByteArray::fromHex("0000") << "a>" << QByteArray::fromHex("a000")
                                          << QByteArray::fromHex("0000");
  }
  void undoTakesBackATypedByte() {
    QFETCH(bool, insert);
    QFETCH(QByteArray, loaded);
    QFETCH(QString, keys);
    QFETCH(QByteArray, typed);
    QFETCH(QByteArray, afterOneUndo);
    HexEditor editor;
    editor.resize(600, 300);
    editor.LoadFromBytes(loaded);
    editor.SetInsertMode(insert);
    for (QChar c : keys) {
      if (c == '>') QTest::keyClick(&editor, Qt::Key_Right);
      else QTest::keyClicks(&editor, QString(c));
    }
    QCOMPARE(editor.Document().Bytes().toHex(), typed.toHex());
    QVERIFY(editor.Undo());
    QCOMPARE(editor.Document().Bytes().toHex(), afterOneUndo.toHex());
    QVERIFY(editor.Redo());
    QCOMPARE(editor.Document().Bytes().toHex(), typed.toHex());
  }

  void selectionAndClipboard() {
    HexEditor editor;
    editor.resize(600, 300);
    editor.LoadFromBytes("0123456789abcdef0123");
    editor.Seek(2);
    // From 2, two Shift+Right presses select bytes 2 through 4, the byte under the cursor
    // included.
    QTest::keyClick(&editor, Qt::Key_Right, Qt::ShiftModifier);
    QTest::keyClick(&editor, Qt::Key_Right, Qt::ShiftModifier);
    QCOMPARE(editor.SelCount(), qsizetype(3));
    editor.Copy();
    const QMimeData* mime = QApplication::clipboard()->mimeData();
    QCOMPARE(mime->data("application/octet-stream"), QByteArray("234"));
    // Copy puts the raw bytes on the clipboard as octet-stream and their hex codes,
    // space-separated, as its text.
    QCOMPARE(mime->text(), QString("32 33 34"));
    editor.Cut();
    QCOMPARE(editor.Document().Bytes(), QByteArray("0156789abcdef0123"));
    // Overwrite mode pastes over the bytes at the cursor, keeping the length.
    editor.Seek(0);
    editor.Paste();
    // Pasting "234" over "015" at offset 0 keeps the length of 17 bytes.
    QCOMPARE(editor.Document().Bytes(), QByteArray("2346789abcdef0123"));
    // Hexadecimal text into the hex column, in insert mode.
    QApplication::clipboard()->setText("41 42\n43");
    editor.SetInsertMode(true);
    editor.Seek(editor.DataSize());
    editor.Paste();
    // The whitespace and line break between the hex pairs are skipped, giving the three bytes
    // "ABC" at the end.
    QCOMPARE(editor.Document().Bytes(), QByteArray("2346789abcdef0123ABC"));
    // Other text goes in as its characters.
    QApplication::clipboard()->setText("4G");
    editor.Paste();
    // 'G' is no hex digit, so "4G" is inserted as its two characters.
    QVERIFY(editor.Document().Bytes().endsWith("ABC4G"));
    // A selection given backwards, from 1 to 0, still covers both bytes.
    editor.SetSelection(1, 0);
    QCOMPARE(editor.SelCount(), qsizetype(2));
  }
};

QTEST_MAIN(HexEditorTest)
#include "hex_editor_test.moc"
