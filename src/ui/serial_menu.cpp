/*
 * Adds a Set Serial submenu and four Calibration submenus to a given menu. All their actions share
 * one Items object through a shared_ptr captured by every connected lambda, which keeps it alive
 * as long as those connections. Sync refreshes the enabled state, the captions and the check marks
 * from the context when the menu is about to show, after every click, and once at build time. A
 * click reads the cursor and tab through the EditorPlace callbacks, asks for a value with
 * InputBox, lets the core SetSerial or SetCalibration change the buffer, reports any message, and
 * shows the buffer again.
 */
#include "ui/serial_menu.h"

#include <QAction>
#include <QMenu>
#include <QTabBar>
#include <array>
#include <memory>

#include "core/operator_port.h"
#include "core/production_texts.h"
#include "ui/main_window.h"

namespace quorvel::ui {
namespace {

// Each Text pairs an English and a Chinese caption, and Tr picks one of them by the window's
// language.
constexpr Text kSetSerial{"Set Serial", "设置系列号"};
constexpr Text kLittleEndian{"Little-Endian", "小端模式"};
constexpr Text kBigEndian{"Big-Endian", "大端模式"};
constexpr Text kCalibration[4] = {{"Calibration 1", "时钟校正 1"},
                                  {"Calibration 2", "时钟校正 2"},
                                  {"Calibration 3", "时钟校正 3"},
                                  {"Calibration 4", "时钟校正 4"}};
constexpr Text kCalibOfset{"Calib Offset", "时钟校正"};
// The target marks keep their English captions in both languages.
constexpr const char* kFlashRom = "Flash Rom";
constexpr const char* kEeprom = "EEPROM";

QString Q(const std::string& text) { return QString::fromStdString(text); }

// The items of one menu, kept together so that every click and every opening
// of the menu can show the context's marks.
struct Items {
  TProgram* window = nullptr;
  EditorPlace place;
  QMenu* setSerial1 = nullptr;
  QAction *littleEndian1 = nullptr, *bigEndian1 = nullptr, *noSerial1 = nullptr;
  QAction *flashRom1 = nullptr, *eeprom1 = nullptr;
  std::array<QMenu*, 4> calibration{};
  std::array<QAction*, 4> calibOfset{}, noCalibration{}, flashRom{}, eeprom{};

  QString T(const Text& text) const { return QString::fromUtf8(Tr(text, window->Chinese())); }

  int32_t Cursor() const {
    // When no cursor callback was given, offset 0 is used.
    if (place.cursor) return place.cursor();
    return 0;
  }

  BufferTab Tab() const {
    if (place.tab) return place.tab();
    // The BUFFER page's tabs: FLASH first, EEPROM second.
    if (auto* tabs = window->findChild<QTabBar*>("TabControl1"))
      return tabs->tabText(tabs->currentIndex()) == QLatin1String("EEPROM") ? BufferTab::Eeprom : BufferTab::Flash;
    return BufferTab::Flash;
  }

  // After an item changed a buffer: the editor shows it, the cursor where it
  // was, and the size labels their new lengths.
  void Shown(int32_t pos) const {
    if (place.showAt) place.showAt(pos);
    window->RefreshBufferLabels();
  }

  // `readContext` false: the window is still being built (no station yet);
  // the items show the marks of a fresh context.
  void Sync(bool readContext = true) const {
    const bool idle = !window->Busy();
    setSerial1->setEnabled(idle);
    for (int i = 0; i < 4; ++i)
      calibration[i]->setEnabled(idle && window->Database().view.calibrationMenu[static_cast<size_t>(i)]);
    setSerial1->setTitle(T(kSetSerial));
    littleEndian1->setText(T(kLittleEndian));
    bigEndian1->setText(T(kBigEndian));
    for (int i = 0; i < 4; ++i) {
      calibration[i]->setTitle(T(kCalibration[i]));
      calibOfset[i]->setText(T(kCalibOfset));
    }
    // At build time no context can be read, so the marks show a fresh context: no serial and no
    // calibration.
    if (!readContext) {
      noSerial1->setChecked(true);
      noSerial1->setText(T(txt::kNoSerial));
      for (QAction* none : noCalibration) {
        none->setChecked(true);
        none->setText(T(txt::kNoCalibration));
      }
      return;
    }
    // The context belongs to a running operation (Auto rewrites the serial
    // caption): its marks are read only while none runs.
    if (!idle) return;
    const ProgrammingContext& ctx = window->Context();
    const SerialMarks& m = ctx.Serial;
    littleEndian1->setChecked(m.LittleEndian1);
    bigEndian1->setChecked(m.BigEndian1);
    noSerial1->setChecked(m.NoSerial1);
    noSerial1->setText(Q(NoSerialCaption(ctx)));
    flashRom1->setChecked(m.FlashRom1);
    eeprom1->setChecked(m.EEPROM1);
    for (int i = 0; i < 4; ++i) {
      const auto k = static_cast<size_t>(i);
      noCalibration[k]->setChecked(m.NoCalibration[k]);
      noCalibration[k]->setText(Q(NoCalibrationCaption(ctx, i + 1)));
      flashRom[k]->setChecked(m.CalibFlash[k]);
      eeprom[k]->setChecked(m.CalibEeprom[k]);
    }
  }

  bool Idle() const { return !window->Busy(); }

  // LittleEndian1Click / BigEndian1Click.
  void SetSerialClick(bool bigEndian) const {
    if (!Idle()) return;
    ProgrammingContext& ctx = window->Context();
    const int32_t pos = Cursor();
    std::string answer;
    // When the input box is cancelled or suppressed, nothing changes, but Sync still refreshes the
    // marks.
    if (window->Port().InputBox(ctx.T(txt::kCaptionPrompt), SerialPrompt(ctx, pos), answer)) {
      const MenuEffect effect = SetSerial(ctx, pos, Tab(), answer, bigEndian);
      // The message is shown whether or not the buffer was changed.
      if (!effect.message.empty()) ShowError(window->Port(), effect.message);
      if (effect.changed) Shown(pos);
    }
    Sync();
  }

  // CalibOfset1Click .. CalibOfset4Click.
  void SetCalibrationClick(int slot) const {
    if (!Idle()) return;
    ProgrammingContext& ctx = window->Context();
    const int32_t pos = Cursor();
    std::string answer;
    if (window->Port().InputBox(ctx.T(txt::kCaptionPrompt), CalibPrompt(ctx, pos), answer)) {
      const MenuEffect effect = SetCalibration(ctx, slot, pos, Tab(), answer);
      if (!effect.message.empty()) ShowError(window->Port(), effect.message);
      if (effect.changed) Shown(pos);
    }
    Sync();
  }
};

QAction* Item(QMenu* menu, const QString& name, const QString& text) {
  auto* action = menu->addAction(text);
  action->setObjectName(name);
  action->setCheckable(true);
  return action;
}

QMenu* Submenu(QMenu* menu, const QString& name) {
  QMenu* sub = menu->addMenu(name);
  sub->setObjectName(name);
  sub->menuAction()->setObjectName(name + "Item");
  return sub;
}

}  // namespace

void AddSerialCalibrationItems(TProgram& window, QMenu* menu, EditorPlace place) {
  auto items = std::make_shared<Items>();
  items->window = &window;
  items->place = std::move(place);
  Items& it = *items;

  it.setSerial1 = Submenu(menu, "SetSerial1");
  it.littleEndian1 = Item(it.setSerial1, "LittleEndian1", QString());
  it.bigEndian1 = Item(it.setSerial1, "BigEndian1", QString());
  it.noSerial1 = Item(it.setSerial1, "NoSerial1", QString());
  it.setSerial1->addSeparator();
  it.flashRom1 = Item(it.setSerial1, "FlashRom1", kFlashRom);
  it.eeprom1 = Item(it.setSerial1, "EEPROM1", kEeprom);
  // The Flash Rom and EEPROM items only show which target the context uses; they are check marks
  // the user cannot click.
  it.flashRom1->setEnabled(false);
  it.eeprom1->setEnabled(false);
  QObject::connect(it.littleEndian1, &QAction::triggered, menu, [items] { items->SetSerialClick(false); });
  QObject::connect(it.bigEndian1, &QAction::triggered, menu, [items] { items->SetSerialClick(true); });
  QObject::connect(it.noSerial1, &QAction::triggered, menu, [items] {
    if (items->Idle()) NoSerial(items->window->Context());
    items->Sync();
  });

  for (int n = 1; n <= 4; ++n) {
    const auto k = static_cast<size_t>(n - 1);
    QMenu* sub = Submenu(menu, QString("Calibration%1").arg(n));
    it.calibration[k] = sub;
    it.calibOfset[k] = sub->addAction(QString());
    it.calibOfset[k]->setObjectName(QString("CalibOfset%1").arg(n));
    // The object names are offset from n because FlashRom1 and EEPROM1 already belong to Set
    // Serial. For example, n = 1 gives NoCalibration0, FlashRom2 and EEPROM2.
    it.noCalibration[k] = Item(sub, QString("NoCalibration%1").arg(n - 1), QString());
    sub->addSeparator();
    it.flashRom[k] = Item(sub, QString("FlashRom%1").arg(n + 1), kFlashRom);
    it.eeprom[k] = Item(sub, QString("EEPROM%1").arg(n + 1), kEeprom);
    it.flashRom[k]->setEnabled(false);
    it.eeprom[k]->setEnabled(false);
    // The slot passed to the click handler is 1-based, from 1 to 4.
    QObject::connect(it.calibOfset[k], &QAction::triggered, menu, [items, n] { items->SetCalibrationClick(n); });
    QObject::connect(it.noCalibration[k], &QAction::triggered, menu, [items, n] {
      if (items->Idle()) NoCalibration(items->window->Context(), n);
      items->Sync();
    });
  }

  // Reading the context each time the menu opens picks up marks changed by an operation that has
  // since ended.
  QObject::connect(menu, &QMenu::aboutToShow, menu, [items] { items->Sync(); });
  // This runs before the window has a station, so the context is not read yet.
  it.Sync(false);
}

}  // namespace quorvel::ui
