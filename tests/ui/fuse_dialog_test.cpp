// The bit box (clicks, keys, painting) and the "Fuse&Lock" dialog over a
// window with a simulated programmer: the views kept in step, the opening
// modes, and reads and writes that reach the simulated chip.
#include <QAbstractButton>
#include <QApplication>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMessageBox>
#include <QPushButton>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTimer>
#include <QToolButton>
#include <QtTest>
#include <cstdio>
#include <fstream>
#include <memory>

#include "box_answerer.h"
#include "ui/bit_box.h"
#include "ui/fuse_dialog.h"
#include "ui/main_window.h"

using namespace quorvel;
using namespace quorvel::ui;

namespace {

// The simulated chip's configuration bytes as its state file keeps them:
// "fuses LL HH EE", "lock LL", "calibration C0 C1 C2 C3".
struct ChipBytes {
  // Three fuse bytes in the order the state file's "fuses" line gives them. All fields start at
  // zero, so a state file without the matching line leaves zeros here.
  std::array<unsigned, 3> fuses{};
  unsigned lock = 0;
  std::array<unsigned, 4> calibration{};
  bool found = false;
};

// Reads the state file line by line and tries each of the three patterns on every line. A later
// matching line overwrites the values an earlier one stored. An unreadable or missing file reads
// no lines, so `found` stays false.
ChipBytes StateBytes(const QString& path) {
  ChipBytes bytes;
  std::ifstream in(path.toStdString(), std::ios::binary);
  std::string line;
  int seen = 0;
  while (std::getline(in, line)) {
    auto& f = bytes.fuses;
    auto& c = bytes.calibration;
    // sscanf returns how many fields it converted. Only a line with all three hex fields counts
    // toward `seen`, though fields converted before a mismatch are still stored in the array.
    if (std::sscanf(line.c_str(), "fuses %x %x %x", &f[0], &f[1], &f[2]) == 3) ++seen;
    if (std::sscanf(line.c_str(), "lock %x", &bytes.lock) == 1) ++seen;
    if (std::sscanf(line.c_str(), "calibration %x %x %x %x", &c[0], &c[1], &c[2], &c[3]) == 4) ++seen;
  }
  // True only when the matching lines add up to exactly three. One "fuses", one "lock" and one
  // "calibration" line give 3; a file that lacks the lock line gives 2, and the result is false.
  bytes.found = seen == 3;
  return bytes;
}

// These lookups return null when no child has that name. Every caller dereferences the result at
// once, so the names must exist in the dialog or window.
TBitBox* Box(TForm2& d, const char* name) { return d.findChild<TBitBox*>(name); }
QLineEdit* Edit(QWidget& w, const char* name) { return w.findChild<QLineEdit*>(name); }
QString LabelText(TProgram& w, const char* name) { return w.findChild<QLabel*>(name)->text(); }

// The byte the eight boxes of a group show (bit 0 the least significant).
int BoxesByte(TForm2& d, const char* prefix) {
  // Builds the byte from the boxes named prefix0 to prefix7, with box b giving bit b. For example,
  // with FuseLBit0, FuseLBit2 and FuseLBit5 on, the byte is 1 + 4 + 32 = 0x25.
  int value = 0;
  for (int b = 0; b < 8; ++b)
    if (Box(d, qPrintable(QString("%1%2").arg(prefix).arg(b)))->State()) value |= 1 << b;
  return value;
}

// Every view agrees with the working bytes: boxes, edits and the checks.
void VerifyViewsAgree(TForm2& d) {
  // The four slots follow the order 0 low, 1 high, 2 extended, 3 lock. A navigation entry's `kind`
  // is used as an index into this array, so it must use the same order.
  const chipdb::FuseDialogModel& m = d.Model();
  const int bytes[4] = {m.FuseBytes[0], m.FuseBytes[1], m.FuseBytes[2], m.LockByte};
  const char* prefixes[4] = {"FuseLBit", "FuseHBit", "FuseEBit", "LB"};
  const char* edits[4] = {"LFuseEdit", "HFuseEdit", "EFuseEdit", "LockEdit"};
  for (int k = 0; k < 4; ++k) {
    QCOMPARE(BoxesByte(d, prefixes[k]), bytes[k]);
    // The edits show upper-case hex with no "0x" and no leading zero. For example, 0x0E is
    // expected as "E", and 0xE4 as "E4".
    QCOMPARE(Edit(d, edits[k])->text(), QString::number(bytes[k], 16).toUpper());
  }
  auto* list = d.findChild<QListWidget*>("CheckListBox1");
  QCOMPARE(list->count(), static_cast<int>(m.NavigationEntries.size()));
  for (int i = 0; i < list->count(); ++i) {
    const chipdb::NavigationEntry& e = m.NavigationEntries[i];
    // A line counts as in force when the bits under its mask equal its value. With mask 0x0F,
    // value 0x04 and byte 0xE4, 0xE4 & 0x0F = 0x04, so the line must be checked.
    const bool inForce = (bytes[e.kind] & e.mask) == e.value;
    QCOMPARE(list->item(i)->checkState() == Qt::Checked, inForce);
  }
}

}  // namespace

class FuseDialogTest : public QObject {
  Q_OBJECT

  QTemporaryDir dir_;
  // Numbers the settings and state files, so each window opened in the run starts from its own
  // fresh files in the temporary directory.
  int windows_ = 0;
  QString state_;  // the simulated chip's state file of the last window

  // Only "zh" gives the Chinese window; any other text gives English. A failed Start is only
  // warned about, and the test goes on with the window as it is.
  std::unique_ptr<TProgram> Open(const char* lang = "en") {
    ++windows_;
    WindowOptions o;
    o.settings = (dir_.path() + QString("/window%1.ini").arg(windows_)).toStdString();
    o.dataDir = QUORVEL_SOURCE_DIR "/data";
    o.simulate = "hid";
    o.simChip = "ATmega8";
    // Reset on every Open, so StateBytes always reads the chip behind the most recent window.
    state_ = dir_.path() + QString("/chip%1.state").arg(windows_);
    o.simState = state_.toStdString();
    o.chip = "ATmega8";
    o.chinese = std::string(lang) == "zh";
    auto w = std::make_unique<TProgram>(o);
    std::string error;
    if (!w->Start(error)) qWarning("start: %s", error.c_str());
    w->show();
    return w;
  }

  // The dialog as an opener leaves it, shown without its own event loop.
  static TForm2& Shown(TProgram& w, FuseDialogMode mode) {
    // The window keeps one dialog. Prepare must run before show so that the mode decides which
    // groups are enabled. show, unlike a modal exec, returns at once and lets the test drive the
    // dialog.
    TForm2& d = *w.FuseDialog();
    d.Prepare(mode);
    d.show();
    return d;
  }

  // Clicks a dialog button and waits for the operation it started.
  static Outcome Press(TProgram& w, const char* button) {
    // The spy exists before the click, so a finish signalled while the operation runs is caught.
    // When nothing is left running after the click, the outcome is read at once. Otherwise a wait
    // longer than 60 s is reported as Busy.
    QSignalSpy finished(&w, &TProgram::OperationFinished);
    QTest::mouseClick(w.FuseDialog()->findChild<QPushButton*>(button), Qt::LeftButton);
    if (!w.Busy()) return w.LastOutcome();
    if (!finished.wait(60000)) return Outcome::Busy;
    return w.LastOutcome();
  }

 private slots:
  // ---- the bit box ----

  void bitBoxInput_data() {
    // `changes` counts the `changed` signal and `clicks` counts `clicked`. The two rows for space
    // and other keys show that keys emit no `clicked`.
    QTest::addColumn<QString>("input");
    QTest::addColumn<bool>("enabled");
    QTest::addColumn<bool>("state");
    QTest::addColumn<int>("changes");
    QTest::addColumn<int>("clicks");
    QTest::newRow("click") << "click" << true << true << 1 << 1;
    // A double click arrives as a second press, so the box flips twice and ends where it began:
    // false, with two changes and two clicks.
    QTest::newRow("double click") << "double" << true << false << 2 << 2;
    QTest::newRow("space") << "space" << true << true << 1 << 0;
    QTest::newRow("other key") << "key" << true << false << 0 << 0;
    // The press lands inside the box and the release lands at x 300, past the box's 120-pixel
    // width, so nothing toggles.
    QTest::newRow("press dragged off") << "drag" << true << false << 0 << 0;
    QTest::newRow("disabled click") << "click" << false << false << 0 << 0;
    QTest::newRow("disabled space") << "space" << false << false << 0 << 0;
  }
  void bitBoxInput() {
    QFETCH(QString, input);
    QFETCH(bool, enabled);
    // The line edit takes the focus first, so the final check proves that the click itself moved
    // the focus to the box.
    QWidget host;
    auto* other = new QLineEdit(&host);
    auto* box = new TBitBox(&host);
    box->SetCaption("CKSEL0");
    box->setGeometry(0, 30, 120, 20);
    box->setEnabled(enabled);
    host.show();
    // The double click is sent through the host's window handle, which needs a window that is
    // already exposed.
    QVERIFY(QTest::qWaitForWindowExposed(&host));
    other->setFocus();
    QSignalSpy changes(box, &TBitBox::changed);
    QSignalSpy clicks(box, &TBitBox::clicked);
    const QPoint inside(8, 10);
    if (input == "click") QTest::mouseClick(box, Qt::LeftButton, {}, inside);
    // As the window system delivers it: press, release, press, double click, release.
    if (input == "double") QTest::mouseDClick(host.windowHandle(), Qt::LeftButton, {}, box->mapTo(&host, inside));
    if (input == "space" || input == "key") {
      box->setFocus();
      QTest::keyClick(box, input == "space" ? Qt::Key_Space : Qt::Key_A);
    }
    if (input == "drag") {
      QTest::mousePress(box, Qt::LeftButton, {}, inside);
      QTest::mouseRelease(box, Qt::LeftButton, {}, QPoint(300, 10));
    }
    // QTEST compares the value with the column of that name in the current data row.
    QTEST(box->State(), "state");
    QTEST(static_cast<int>(changes.count()), "changes");
    QTEST(static_cast<int>(clicks.count()), "clicks");
    // A click takes the focus.
    if (enabled && input == "click") QVERIFY(box->hasFocus());
  }

  void bitBoxStateNameAndTabStop() {
    TBitBox box;
    // Tab focus must be one of the flags in the box's focus policy.
    QVERIFY(box.focusPolicy() & Qt::TabFocus);
    QSignalSpy changes(&box, &TBitBox::changed);
    box.SetState(false);  // the same value still tells
    QCOMPARE(changes.count(), 1);
    // SetName also sets the caption only while no caption has been set. Once SetCaption has run,
    // SetName changes the object name alone.
    box.SetName("FuseLBit3");
    QCOMPARE(box.Caption(), QString("FuseLBit3"));
    box.SetCaption("CKSEL3");
    box.SetName("FuseLBit4");
    QCOMPARE(box.Caption(), QString("CKSEL3"));
    QCOMPARE(box.objectName(), QString("FuseLBit4"));
  }

  // The digit in its state's colour when enabled, grey when disabled.
  void bitBoxPaintsItsDigit_data() {
    QTest::addColumn<bool>("state");
    QTest::addColumn<bool>("enabled");
    QTest::newRow("on") << true << true;
    QTest::newRow("off") << false << true;
    QTest::newRow("on, disabled") << true << false;
    QTest::newRow("off, disabled") << false << false;
  }
  void bitBoxPaintsItsDigit() {
    QFETCH(bool, state);
    QFETCH(bool, enabled);
    TBitBox box;
    box.resize(100, 20);
    box.SetState(state);
    box.setEnabled(enabled);
    // grab paints the widget into a pixmap. Logical points are scaled by the image's device pixel
    // ratio so that the sampled area matches on high-DPI screens.
    const QImage image = box.grab().toImage();
    const qreal ratio = image.devicePixelRatio();
    int lime = 0, red = 0, black = 0;
    // The digit is looked for in the logical area x 2 to 14, y 3 to 16, at the left of the
    // 100-by-20 box.
    for (int y = 3; y < 17; ++y)
      for (int x = 2; x < 15; ++x) {
        const QColor c = image.pixelColor(QPoint(x, y) * ratio);
        if (c == QColor(0, 255, 0)) ++lime;
        if (c == QColor(255, 0, 0)) ++red;
        if (c == QColor(Qt::black)) ++black;
      }
    QCOMPARE(lime > 0, enabled && state);
    QCOMPARE(red > 0, enabled && !state);
    QCOMPARE(black > 0, enabled);  // a disabled box is 0x111111 inside
  }

  // ---- the dialog ----

  void aBoxClickReachesEveryView() {
    auto w = Open();
    TForm2& d = Shown(*w, FuseDialogMode::Fuse);
    VerifyViewsAgree(d);
    // The byte is kept before the click so the change can be checked as one flipped bit. For
    // example, 0xE1 becomes 0xE1 ^ 0x08 = 0xE9.
    const int low = d.Model().FuseBytes[0];
    QTest::mouseClick(Box(d, "FuseLBit3"), Qt::LeftButton, {}, QPoint(8, Box(d, "FuseLBit3")->height() / 2));
    QCOMPARE(int(d.Model().FuseBytes[0]), low ^ 0x08);
    VerifyViewsAgree(d);
    // The space bar flips a box as a click does.
    Box(d, "FuseHBit7")->setFocus();
    QTest::keyClick(Box(d, "FuseHBit7"), Qt::Key_Space);
    // The test does not expect a fixed value. Bit 7 of the high byte must simply match the box's
    // state after the key.
    QCOMPARE(int(d.Model().FuseBytes[1]) & 0x80, Box(d, "FuseHBit7")->State() ? 0x80 : 0);
    VerifyViewsAgree(d);
    d.close();
  }

  void typingAnEditSetsItsByte() {
    auto w = Open();
    TForm2& d = Shown(*w, FuseDialogMode::All);
    BoxAnswerer boxes;
    QLineEdit* high = Edit(d, "HFuseEdit");
    high->setFocus();
    high->selectAll();
    // selectAll makes typing replace the text. The byte is updated on each keystroke, so "3" gives
    // 0x03 without leaving the edit.
    QTest::keyClicks(high, "3");
    QCOMPARE(int(d.Model().FuseBytes[1]), 0x03);
    QCOMPARE(BoxesByte(d, "FuseHBit"), 0x03);
    // Letters turn upper case; the edit keeps what was typed until it is left.
    QLineEdit* low = Edit(d, "LFuseEdit");
    low->setFocus();
    low->selectAll();
    // Three characters are typed. The model already holds 0xE4, and the Return below rewrites the
    // text into its short form, "E4".
    QTest::keyClicks(low, "0e4");
    QCOMPARE(low->text(), QString("0E4"));
    QCOMPARE(int(d.Model().FuseBytes[0]), 0xE4);
    QTest::keyClick(low, Qt::Key_Return);
    QCOMPARE(low->text(), QString("E4"));
    VerifyViewsAgree(d);
    QVERIFY(boxes.texts.isEmpty());
    // An emptied edit is no number: said, and the byte stays.
    QLineEdit* lock = Edit(d, "LockEdit");
    lock->setFocus();
    lock->selectAll();
    // Backspace clears the selected text, which leaves an empty edit. The window's message arrives
    // through BoxAnswerer, and the lock byte keeps 0xFF.
    QTest::keyClick(lock, Qt::Key_Backspace);
    QTRY_COMPARE(boxes.texts.size(), 1);
    QCOMPARE(boxes.texts[0], QString("'0x' is not a valid integer value"));
    QCOMPARE(int(d.Model().LockByte), 0xFF);
    d.close();
  }

  void aNavigationLineSetsItsBits() {
    auto w = Open();
    TForm2& d = Shown(*w, FuseDialogMode::Fuse);
    const chipdb::FuseDialogModel& m = d.Model();
    auto* list = d.findChild<QListWidget*>("CheckListBox1");
    QVERIFY(list->count() > 0);
    // An unchecked line with a mask of several bits: checking it puts its value in.
    int line = -1;
    for (int i = 0; i < list->count() && line < 0; ++i) {
      const chipdb::NavigationEntry& e = m.NavigationEntries[i];
      // mask & (mask - 1) is non-zero only when more than one bit is set. For example, 0x0C & 0x0B
      // = 0x08, while 0x08 & 0x07 = 0. Only low-fuse lines (kind 0) are tried.
      if (list->item(i)->checkState() == Qt::Unchecked && e.kind == 0 && (e.mask & (e.mask - 1))) line = i;
    }
    QVERIFY(line >= 0);
    const chipdb::NavigationEntry e = m.NavigationEntries[line];
    const int before = m.FuseBytes[0];
    list->item(line)->setCheckState(Qt::Checked);
    // Checking the line clears the masked bits and puts the value in. For example, before 0xE1
    // with mask 0x0F and value 0x04 gives 0xE0 | 0x04 = 0xE4.
    QCOMPARE(int(m.FuseBytes[0]), (before & ~e.mask) | e.value);
    QCOMPARE(list->item(line)->checkState(), Qt::Checked);
    VerifyViewsAgree(d);
    // Unchecking it changes nothing (several bits), and it shows checked again.
    list->item(line)->setCheckState(Qt::Unchecked);
    // The byte from the check above is kept unchanged.
    QCOMPARE(int(m.FuseBytes[0]), (before & ~e.mask) | e.value);
    QCOMPARE(list->item(line)->checkState(), Qt::Checked);
    d.close();
  }

  void defaultShowsThePartsDefaults() {
    auto w = Open();
    TForm2& d = Shown(*w, FuseDialogMode::Fuse);
    // The edit and the model are both zeroed and redrawn, so the values Default shows must come
    // from the part and not from what was there.
    Edit(d, "LFuseEdit")->setText("0");
    d.Model().FuseBytes = {0, 0, 0};
    d.Refresh();
    QTest::mouseClick(d.findChild<QPushButton*>("FuseDefault"), Qt::LeftButton);
    // For this ATmega8 the test expects a high byte of D9 and a low byte of E1. The window labels
    // put them together as "0xD9E1", high byte first.
    QCOMPARE(Edit(d, "HFuseEdit")->text(), QString("D9"));
    QCOMPARE(Edit(d, "LFuseEdit")->text(), QString("E1"));
    VerifyViewsAgree(d);
    d.close();
  }

  void whatEachOpenerEnablesAndTakesBack_data() {
    // The mode is stored as an int for the data column. The last three columns are the window
    // labels expected after TakeBack.
    QTest::addColumn<int>("mode");
    QTest::addColumn<bool>("fuses");
    QTest::addColumn<bool>("lock");
    QTest::addColumn<QString>("preFuse");
    QTest::addColumn<QString>("fuse");
    QTest::addColumn<QString>("lockValue");
    // The dialog sets the low byte to 0x12 and the lock byte to 0xFC.
    QTest::newRow("Fuse_val1") << int(FuseDialogMode::PreFuse) << true << false << "0xD912"
                               << "0xD9E1"
                               << "0xFF";
    QTest::newRow("Fuse_Val2") << int(FuseDialogMode::Fuse) << true << false << "0xD9E1"
                               << "0xD912"
                               << "0xFF";
    QTest::newRow("Lock_Val") << int(FuseDialogMode::Lock) << false << true << "0xD9E1"
                              << "0xD9E1"
                              << "0xFC";
    QTest::newRow("SpeedButton3") << int(FuseDialogMode::All) << true << true << "0xD9E1"
                                  << "0xD912"
                                  << "0xFC";
  }
  void whatEachOpenerEnablesAndTakesBack() {
    QFETCH(int, mode);
    QFETCH(bool, fuses);
    QFETCH(bool, lock);
    auto w = Open();
    // Before the dialog opens, the window shows lock 0xFF, which is the lock value that the
    // Fuse-only and PreFuse rows expect to keep.
    QCOMPARE(LabelText(*w, "Lock_Val"), QString("0xFF"));
    TForm2& d = Shown(*w, static_cast<FuseDialogMode>(mode));
    for (const char* name : {"GroupBox6", "GroupBox7", "GroupBox8"})
      QCOMPARE(d.findChild<QGroupBox*>(name)->isEnabled(), fuses);
    for (const char* name : {"FuseRead", "FuseDefault", "FuseWrite"})
      QCOMPARE(d.findChild<QPushButton*>(name)->isEnabled(), fuses);
    QCOMPARE(d.findChild<QGroupBox*>("GroupBox2")->isEnabled(), lock);
    QCOMPARE(d.findChild<QPushButton*>("ReadLockBtn")->isEnabled(), lock);
    QCOMPARE(d.findChild<QPushButton*>("WriteLockBtn")->isEnabled(), lock);
    // A bit of a disabled group takes no click.
    QCOMPARE(Box(d, "FuseLBit0")->isEnabled(), fuses);
    // The model is changed directly while the dialog is shown. TakeBack then hands the values back
    // only to the labels that the mode enabled.
    d.Model().FuseBytes[0] = 0x12;
    d.Model().LockByte = 0xFC;
    d.close();
    d.TakeBack();
    QTEST(LabelText(*w, "Fuse_val1"), "preFuse");
    QTEST(LabelText(*w, "Fuse_Val2"), "fuse");
    QTEST(LabelText(*w, "Lock_Val"), "lockValue");
  }

  // The window's own ways in: a click on a value field, the "..." button.
  void theWindowOpensItModally() {
    auto w = Open();
    TForm2* d = w->FuseDialog();
    int opened = 0;
    // A zero-delay timer runs once the modal loop started by the click below is handling events,
    // so inside the lambda the dialog is already open and modal.
    QTimer::singleShot(0, d, [&] {
      ++opened;
      QVERIFY(d->isModal() && d->isVisible());
      QCOMPARE(d->Mode(), FuseDialogMode::Fuse);
      // Flipping bit 1 turns E1 into E3, which the label then shows as 0xD9E3.
      Box(*d, "FuseLBit1")->Click();
      d->close();
    });
    // The click returns only after the modal dialog has closed, so `opened` can be checked right
    // after it.
    QTest::mouseClick(w->findChild<QLabel*>("Fuse_Val2"), Qt::LeftButton);
    QCOMPARE(opened, 1);
    QCOMPARE(LabelText(*w, "Fuse_Val2"), QString("0xD9E3"));
    QCOMPARE(w->Context().FuseWriteValues[0], uint8_t{0xE3});
    // Opened again, it starts from the values it gave back.
    QTimer::singleShot(0, d, [&] {
      ++opened;
      QCOMPARE(d->Mode(), FuseDialogMode::All);
      QCOMPARE(Edit(*d, "LFuseEdit")->text(), QString("E3"));
      QTest::keyClick(d, Qt::Key_Escape);  // Esc closes it when nothing runs
      QVERIFY(!d->isVisible());
    });
    QTest::mouseClick(w->findChild<QToolButton*>("SpeedButton3"), Qt::LeftButton);
    QCOMPARE(opened, 2);
  }

  void writeAndReadReachTheChip() {
    auto w = Open();
    BoxAnswerer boxes;
    TForm2& d = Shown(*w, FuseDialogMode::PreFuse);
    // Fuse Write writes through the values to write, whatever opened the dialog.
    d.Model().FuseBytes = {0xE4, 0xC9, 0x00};
    d.Refresh();
    QSignalSpy finished(w.get(), &TProgram::OperationFinished);
    QTest::mouseClick(d.findChild<QPushButton*>("FuseWrite"), Qt::LeftButton);
    // Busy right after the click shows that the write runs after the click has returned, so the
    // buttons can be checked while it is going on.
    QVERIFY(w->Busy());
    // While it runs the buttons rest and the dialog stays.
    QVERIFY(!d.findChild<QPushButton*>("FuseRead")->isEnabled());
    // A close during the operation is refused, which the next line checks.
    d.close();
    QVERIFY(d.isVisible());
    QVERIFY(finished.wait(60000));
    QCOMPARE(w->LastOutcome(), Outcome::Done);
    QVERIFY(d.findChild<QPushButton*>("FuseRead")->isEnabled());
    QCOMPARE(w->Context().FuseWriteValues, (std::array<uint8_t, 3>{0xE4, 0xC9, 0x00}));
    QCOMPARE(w->Context().PreFuseValues[0], uint8_t{0xE1});  // until the dialog closes
    ChipBytes chip = StateBytes(state_);
    QVERIFY(chip.found);
    QCOMPARE(chip.fuses[0], 0xE4u);
    QCOMPARE(chip.fuses[1], 0xC9u);

    // Read brings the chip's bytes into every view.
    d.Model().FuseBytes = {0, 0, 0};
    d.Refresh();
    QCOMPARE(Press(*w, "FuseRead"), Outcome::Done);
    QCOMPARE(int(d.Model().FuseBytes[0]), 0xE4);
    QCOMPARE(int(d.Model().FuseBytes[1]), 0xC9);
    VerifyViewsAgree(d);
    d.close();
    d.TakeBack();
    // In PreFuse mode TakeBack fills Fuse_val1, high byte first: C9 then E4.
    QCOMPARE(LabelText(*w, "Fuse_val1"), QString("0xC9E4"));

    // The lock byte, in the lock half.
    TForm2& l = Shown(*w, FuseDialogMode::Lock);
    // 0xFC clears bits 0 and 1, which the check on the state file's lock byte below tests with &
    // 0x03.
    l.Model().LockByte = 0xFC;
    l.Refresh();
    QCOMPARE(Press(*w, "WriteLockBtn"), Outcome::Done);
    QCOMPARE(w->Context().LockWriteValue, uint8_t{0xFC});
    chip = StateBytes(state_);
    QCOMPARE(chip.lock & 0x03u, 0x00u);
    l.Model().LockByte = 0xFF;
    l.Refresh();
    // The model is set to 0xFF first, so matching chip.lock afterwards shows that the read brought
    // the value into both the model and the boxes.
    QCOMPARE(Press(*w, "ReadLockBtn"), Outcome::Done);
    QCOMPARE(int(l.Model().LockByte), int(chip.lock));
    QCOMPARE(BoxesByte(l, "LB"), int(chip.lock));
    QVERIFY2(boxes.texts.isEmpty(), qPrintable(boxes.texts.join("; ")));
    l.close();
  }

  void valuesThatLockTheChipOutAreAskedAbout() {
    auto w = Open();
    BoxAnswerer boxes;
    TForm2& d = Shown(*w, FuseDialogMode::Fuse);
    QCOMPARE(Press(*w, "FuseRead"), Outcome::Done);
    const ChipBytes before = StateBytes(state_);
    QVERIFY(before.found);
    // 0x59 differs from the 0xD9 default only in bit 7.
    d.Model().FuseBytes[1] = 0x59;  // RSTDISBL programmed
    d.Refresh();
    // No, the default, writes nothing.
    QCOMPARE(Press(*w, "FuseWrite"), Outcome::Failed);
    QCOMPARE(boxes.texts.size(), 1);
    QVERIFY2(boxes.texts[0].contains("RSTDISBL (high fuse) disables the external reset pin"),
             qPrintable(boxes.texts[0]));
    // Records that the only box shown had No as its default button.
    QCOMPARE(boxes.noDefaults, QList<bool>{true});
    QCOMPARE(StateBytes(state_).fuses, before.fuses);
    // Yes writes them.
    boxes.answers << true;
    QCOMPARE(Press(*w, "FuseWrite"), Outcome::Done);
    QCOMPARE(StateBytes(state_).fuses[1], 0x59u);
    d.close();
  }

  void calibrationReadFillsTheFields() {
    auto w = Open();
    TForm2& d = Shown(*w, FuseDialogMode::All);
    QVERIFY(d.findChild<QPushButton*>("UpdCalibR")->isEnabled());
    QCOMPARE(Press(*w, "UpdCalibR"), Outcome::Done);
    const ChipBytes chip = StateBytes(state_);
    QVERIFY(chip.found);
    // Only enabled calibration fields are compared, each as two upper-case hex digits. For
    // example, 0x0A is expected as "0A".
    for (int j = 0; j < 4; ++j) {
      auto* field = Edit(d, qPrintable(QString("Calib%1").arg(j)));
      if (field->isEnabled())
        QCOMPARE(field->text(), QString("%1").arg(chip.calibration[j], 2, 16, QChar('0')).toUpper());
    }
    QVERIFY(Edit(d, "Calib0")->isEnabled());
    d.close();
  }

  void captionsInBothLanguages_data() {
    QTest::addColumn<bool>("chinese");
    QTest::newRow("en") << false;
    QTest::newRow("zh") << true;
  }
  void captionsInBothLanguages() {
    QFETCH(bool, chinese);
    auto w = Open(chinese ? "zh" : "en");
    TForm2& d = Shown(*w, FuseDialogMode::All);
    // The title is expected to be the same in both languages.
    QCOMPARE(d.windowTitle(), QString("Fuse&Lock"));
    auto* tabs = d.Pages();
    // Every caption row is read the way its widget shows it: tab text for a page of the tab
    // widget, text for a button, title for a group box, and text for a label. An object that
    // matches none of these leaves `shown` empty, and that is what gets compared.
    for (const Caption& row : FuseDialogCaptions()) {
      QObject* object = d.findChild<QObject*>(row.object);
      QVERIFY2(object, row.object);
      QString shown;
      if (auto* page = qobject_cast<QWidget*>(object); page && tabs->indexOf(page) >= 0)
        shown = tabs->tabText(tabs->indexOf(page));
      else if (auto* b = qobject_cast<QAbstractButton*>(object)) shown = b->text();
      else if (auto* g = qobject_cast<QGroupBox*>(object)) shown = g->title();
      else if (auto* l = qobject_cast<QLabel*>(object)) shown = l->text();
      QCOMPARE(shown, QString::fromUtf8(Tr(row.text, chinese)));
    }
    // The part names its bits.
    QCOMPARE(Box(d, "FuseHBit5")->Caption(), QString("SPIEN"));
    // The extended byte's bit 0 is expected to be disabled and captioned "NC".
    QVERIFY(!Box(d, "FuseEBit0")->isEnabled());
    QCOMPARE(Box(d, "FuseEBit0")->Caption(), QString("NC"));
    d.close();
  }
};

// QTEST_MAIN builds the application object and runs each private slot, repeating the data-driven
// ones once for every row.
QTEST_MAIN(FuseDialogTest)
#include "fuse_dialog_test.moc"
