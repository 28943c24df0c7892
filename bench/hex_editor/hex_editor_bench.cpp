// The hex editor on a 16 MiB buffer, offscreen, each step painted before the
// clock stops: loading the content, jumping to the end, typing 1,000 bytes
// (2,000 hex digits in insert mode, a screen above the end) and undoing every
// edit again. Prints the slowest single step; the target is one frame, 16 ms.
// Also prints one insertion at offset 0, where every byte behind moves.
// Run from a Release build: bin/hex_editor_bench
#include <QApplication>
#include <QElapsedTimer>
#include <QKeyEvent>
#include <algorithm>
#include <cstdio>
#include <vector>

#include "ui/hex_editor.h"

namespace {

using quorvel::ui::HexEditor;

double Median(std::vector<double> v) {
  if (v.empty()) return 0;
  std::nth_element(v.begin(), v.begin() + static_cast<long>(v.size() / 2), v.end());
  return v[v.size() / 2];
}

double Ms(const QElapsedTimer& t) { return static_cast<double>(t.nsecsElapsed()) / 1e6; }

// Sends one key press and lets the editor repaint.
void Key(HexEditor& editor, int key, Qt::KeyboardModifiers mods = Qt::NoModifier, const QString& text = {}) {
  QKeyEvent press(QEvent::KeyPress, key, mods, text);
  QApplication::sendEvent(&editor, &press);
  editor.viewport()->repaint();
}

}  // namespace

int main(int argc, char** argv) {
  qputenv("QT_QPA_PLATFORM", "offscreen");
  QApplication app(argc, argv);
  HexEditor editor;
  editor.resize(800, 600);
  editor.show();
  QApplication::processEvents();

  constexpr qsizetype kSize = 16 * 1024 * 1024;
  QByteArray bytes(kSize, '\0');
  for (qsizetype i = 0; i < kSize; ++i) bytes[i] = static_cast<char>(i * 7 + 3);

  QElapsedTimer t;
  t.start();
  editor.LoadFromBytes(bytes);
  editor.viewport()->repaint();
  const double open = Ms(t);

  t.restart();
  Key(editor, Qt::Key_End, Qt::ControlModifier);
  const double jump = Ms(t);
  for (int i = 0; i < 63; ++i) Key(editor, Qt::Key_Up);
  Key(editor, Qt::Key_Insert);

  double slowestType = 0;
  std::vector<double> typeSteps, undoSteps;
  static const char kDigits[] = "0123456789abcdef";
  for (int i = 0; i < 2000; ++i) {
    const char digit = kDigits[i % 16];
    t.restart();
    Key(editor, Qt::Key_0 + (digit <= '9' ? digit - '0' : 0), Qt::NoModifier, QString(QLatin1Char(digit)));
    typeSteps.push_back(Ms(t));
    slowestType = std::max(slowestType, typeSteps.back());
  }
  const qsizetype grown = editor.DataSize() - kSize;

  double slowestUndo = 0;
  int undos = 0;
  for (;;) {
    t.restart();
    const bool undone = editor.Undo();
    editor.viewport()->repaint();
    if (!undone) break;
    ++undos;
    undoSteps.push_back(Ms(t));
    slowestUndo = std::max(slowestUndo, undoSteps.back());
  }

  editor.Seek(0);
  t.restart();
  Key(editor, Qt::Key_A, Qt::NoModifier, "a");
  const double front = Ms(t);
  t.restart();
  editor.Undo();
  editor.viewport()->repaint();
  const double frontUndo = Ms(t);

  // A page or tab switch loads the editor again: the storage is reused.
  const QByteArray again(editor.Document().Bytes().constData(), editor.DataSize());  // a copy, as the buffer is
  t.restart();
  editor.LoadFromBytes(again);
  editor.viewport()->repaint();
  const double reload = Ms(t);

  const double slowest = std::max({jump, slowestType, slowestUndo, reload});
  std::printf("hex editor, 16 MiB:\n");
  std::printf("  first load and paint  %7.2f ms (the storage is new memory)\n", open);
  std::printf("  load again and paint  %7.2f ms\n", reload);
  std::printf("  jump to the end       %7.2f ms\n", jump);
  std::printf("  type 1000 bytes       slowest key %6.2f ms, median %.2f ms (content grew by %lld bytes)\n",
              slowestType, Median(typeSteps), static_cast<long long>(grown));
  std::printf("  undo %4d edits       slowest     %6.2f ms, median %.2f ms (back to %s)\n", undos, slowestUndo,
              Median(undoSteps), editor.DataSize() == kSize ? "the loaded size" : "another size");
  std::printf("  insert at offset 0    %7.2f ms, its undo %.2f ms\n", front, frontUndo);
  std::printf("slowest step after the first load: %.2f ms (target 16 ms)\n", slowest);
  return slowest < 16.0 ? 0 : 1;
}
