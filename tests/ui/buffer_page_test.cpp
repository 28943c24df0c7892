// The BUFFER page over a simulated programmer with an ATmega8 (8 KiB Flash,
// 512 bytes EEPROM): the question before a tab or page change and what Yes
// and No do, Goto's answers, Find's stepping, and the key refused in insert
// mode once the content is as long as the Flash.
#include <QAbstractButton>
#include <QApplication>
#include <QInputDialog>
#include <QLabel>
#include <QMessageBox>
#include <QTabBar>
#include <QTabWidget>
#include <QTemporaryDir>
#include <QTimer>
#include <QtTest>
#include <cstring>
#include <functional>
#include <memory>

#include "ui/buffer_page.h"
#include "ui/hex_editor.h"
#include "ui/main_window.h"

using namespace quorvel;
using namespace quorvel::ui;

namespace {

// Answers each modal box as it comes: message boxes with the next queued
// answer (No when none is left), input boxes with the next queued text.
class Answerer : public QObject {
 public:
  Answerer() {
    timer_.setInterval(10);
    connect(&timer_, &QTimer::timeout, this, [this] {
      QWidget* modal = QApplication::activeModalWidget();
      if (!modal || modal->property("answered").toBool()) return;
      modal->setProperty("answered", true);
      if (auto* box = qobject_cast<QMessageBox*>(modal)) {
        texts << box->windowTitle() + "|" + box->text();
        if (onQuestion) onQuestion();
        const bool yes = !answers.isEmpty() && answers.takeFirst();
        QAbstractButton* button = box->button(yes ? QMessageBox::Yes : QMessageBox::No);
        QMetaObject::invokeMethod(button, &QAbstractButton::click, Qt::QueuedConnection);
      } else if (auto* input = qobject_cast<QInputDialog*>(modal)) {
        texts << input->windowTitle() + "|" + input->labelText();
        input->setTextValue(inputs.isEmpty() ? QString() : inputs.takeFirst());
        QMetaObject::invokeMethod(input, &QDialog::accept, Qt::QueuedConnection);
      }
    });
    timer_.start();
  }
  QList<bool> answers;
  QStringList inputs;
  std::function<void()> onQuestion;
  QStringList texts;

 private:
  QTimer timer_;
};

}  // namespace

class BufferPageTest : public QObject {
  Q_OBJECT

  QTemporaryDir dir_;
  int windows_ = 0;

  std::unique_ptr<TProgram> Open() {
    WindowOptions o;
    o.settings = (dir_.path() + QString("/window%1.ini").arg(++windows_)).toStdString();
    o.dataDir = QUORVEL_SOURCE_DIR "/data";
    o.simulate = "hid";
    o.simChip = "ATmega8";
    o.simState = (dir_.path() + "/ATmega8.state").toStdString();
    o.chip = "ATmega8";
    o.chinese = false;
    auto w = std::make_unique<TProgram>(o);
    std::string error;
    if (!w->Start(error)) qWarning("start: %s", error.c_str());
    w->show();
    return w;
  }

  static BufferPage& Page(TProgram& w) { return *w.Buffer(); }
  static HexEditor& Editor(TProgram& w) { return *w.Buffer()->Editor(); }
  static void ShowBufferPage(TProgram& w) { w.Pages()->setCurrentWidget(w.Buffer()); }

 private slots:
  void tabChangeAsksAndYesWritesTheBuffer() {
    auto w = Open();
    ShowBufferPage(*w);
    HexEditor& editor = Editor(*w);
    QCOMPARE(editor.DataSize(), qsizetype(8192));
    editor.setFocus();
    editor.Seek(0x10);
    QTest::keyClicks(&editor, "12");
    Answerer answer;
    answer.answers << true;
    Page(*w).Tabs()->setCurrentIndex(1);
    QCOMPARE(answer.texts, QStringList{"Question|Write changes to Buffer ?"});
    ProgrammingContext& ctx = w->Context();
    QCOMPARE(ctx.FlashDataLength, 8192);
    QCOMPARE(ctx.FlashBuffer()[0x10], uint8_t{0x12});
    QCOMPARE(w->findChild<QLabel*>("FlashFileSize")->text(), QString("Flash:8192/8192"));
    QCOMPARE(editor.DataSize(), qsizetype(512));  // the EEPROM now

    // The EEPROM side, through a page change.
    editor.Seek(0);
    QTest::keyClicks(&editor, "ab");
    answer.answers << true;
    w->Pages()->setCurrentIndex(0);
    QCOMPARE(answer.texts.size(), 2);
    QCOMPARE(ctx.EepromDataLength, 512);
    QCOMPARE(ctx.EepromBuffer()[0], uint8_t{0xAB});
    QCOMPARE(w->findChild<QLabel*>("EEFileSize")->text(), QString("Eprom:512/512"));
  }

  // A click on another tab or page asks while the editor still shows the
  // edited buffer.
  void clickAsksBeforeTheSwitch() {
    auto w = Open();
    ShowBufferPage(*w);
    HexEditor& editor = Editor(*w);
    QTest::keyClicks(&editor, "7");
    Answerer answer;
    int tabWhenAsked = -1;
    answer.onQuestion = [&] { tabWhenAsked = Page(*w).Tabs()->currentIndex(); };
    answer.answers << true;
    QTabBar* tabs = Page(*w).Tabs();
    QTest::mouseClick(tabs, Qt::LeftButton, {}, tabs->tabRect(1).center());
    QCOMPARE(answer.texts.size(), 1);
    QCOMPARE(tabWhenAsked, 0);
    QCOMPARE(tabs->currentIndex(), 1);
    QCOMPARE(w->Context().FlashBuffer()[0], uint8_t{0x7F});

    QTest::keyClicks(&editor, "7");
    int pageWhenAsked = -1;
    answer.onQuestion = [&] { pageWhenAsked = w->Pages()->currentIndex(); };
    answer.answers << false;
    QTabBar* pages = w->Pages()->tabBar();
    QTest::mouseClick(pages, Qt::LeftButton, {}, pages->tabRect(0).center());
    QCOMPARE(answer.texts.size(), 2);
    QCOMPARE(pageWhenAsked, 1);
    QCOMPARE(w->Pages()->currentIndex(), 0);
    QCOMPARE(w->Context().EepromBuffer()[0], uint8_t{0xFF});
  }

  void noKeepsTheBufferAndAsksOnce() {
    auto w = Open();
    ShowBufferPage(*w);
    HexEditor& editor = Editor(*w);
    editor.Seek(0);
    QTest::keyClicks(&editor, "00");
    Answerer answer;
    answer.answers << false;
    Page(*w).Tabs()->setCurrentIndex(1);
    QCOMPARE(answer.texts.size(), 1);
    Page(*w).Tabs()->setCurrentIndex(0);
    QCOMPARE(answer.texts.size(), 1);
    ProgrammingContext& ctx = w->Context();
    QCOMPARE(ctx.FlashDataLength, 0);
    QCOMPARE(ctx.FlashBuffer()[0], uint8_t{0xFF});
    QCOMPARE(editor.Document().At(0), uint8_t{0xFF});
    QVERIFY(!editor.Modified());
  }

  void gotoTakesHexadecimalOnly_data() {
    QTest::addColumn<QString>("answer");
    QTest::addColumn<qsizetype>("cursor");
    QTest::newRow("hex digits") << "1f0" << qsizetype(0x1F0);
    QTest::newRow("upper case") << "1FFF" << qsizetype(0x1FFF);
    QTest::newRow("prefix") << "0x1f0" << qsizetype(5);
    QTest::newRow("trailing blank") << "1F0 " << qsizetype(5);
    QTest::newRow("beyond the data") << "2000" << qsizetype(5);
    QTest::newRow("empty") << "" << qsizetype(5);
    QTest::newRow("sign") << "-1" << qsizetype(5);
  }

  void gotoTakesHexadecimalOnly() {
    QFETCH(QString, answer);
    QFETCH(qsizetype, cursor);
    auto w = Open();
    ShowBufferPage(*w);
    Editor(*w).Seek(5);
    Answerer answers;
    answers.inputs << answer;
    Page(*w).ToolButton13Click();
    QCOMPARE(answers.texts, QStringList{"Information|Input Address"});
    QCOMPARE(Editor(*w).CursorPosition(), cursor);
  }

  void findStepsThroughMatches() {
    auto w = Open();
    ProgrammingContext& ctx = w->Context();
    const char text[] = "xAyaZaa";
    std::memcpy(ctx.FlashBuffer().data() + 0x100, text, sizeof text - 1);
    ShowBufferPage(*w);
    BufferPage& page = Page(*w);
    HexEditor& editor = Editor(*w);
    auto findAll = [&](const QString& what, bool matchCase) {
      editor.Seek(0);
      page.Finder()->SetFindText(what);
      page.Finder()->SetMatchCase(matchCase);
      QList<qsizetype> found;
      for (int i = 0; i < 6; ++i) {
        page.FindDialog1Find();
        if (editor.SelCount() == 0 || found.contains(editor.SelEnd())) break;
        found << editor.SelEnd();
      }
      return found;
    };
    // One character: each request moves one byte past the selected match.
    QCOMPARE(findAll("a", false), (QList<qsizetype>{0x101, 0x103, 0x105, 0x106}));
    QCOMPARE(findAll("A", true), (QList<qsizetype>{0x101}));
    // Longer text: the match is selected from its last byte back to its first.
    editor.Seek(0);
    page.Finder()->SetFindText("za");
    page.Finder()->SetMatchCase(false);
    page.FindDialog1Find();
    QCOMPARE(editor.SelStart(), qsizetype(0x105));
    QCOMPARE(editor.SelEnd(), qsizetype(0x104));
    // No match: nothing moves.
    page.Finder()->SetFindText("zz");
    page.FindDialog1Find();
    QCOMPARE(editor.SelStart(), qsizetype(0x105));
  }

  void insertModeRefusedAtFlashSize() {
    auto w = Open();
    ShowBufferPage(*w);
    HexEditor& editor = Editor(*w);
    auto* mode = w->findChild<QLabel*>("EditMode");
    QCOMPARE(mode->text(), QString("OVR"));
    QTest::keyClick(&editor, Qt::Key_Insert);
    QCOMPARE(mode->text(), QString("INS"));
    editor.Seek(0);
    QTest::keyClicks(&editor, "1");
    QCOMPARE(editor.DataSize(), qsizetype(8192));
    QVERIFY(!editor.Modified());
    // Overwrite mode types over the bytes.
    QTest::keyClick(&editor, Qt::Key_Insert);
    QCOMPARE(mode->text(), QString("OVR"));
    QTest::keyClicks(&editor, "1");
    QCOMPARE(editor.Document().At(0), uint8_t{0x1F});
    editor.SetModified(false);
    // The EEPROM is shorter than the Flash: insert mode may grow it.
    Page(*w).Tabs()->setCurrentIndex(1);
    editor.SetInsertMode(true);
    QTest::keyClicks(&editor, "1");
    QCOMPARE(editor.DataSize(), qsizetype(513));
  }
};

QTEST_MAIN(BufferPageTest)
#include "buffer_page_test.moc"
