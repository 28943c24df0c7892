/*
 * Sets the window's captions in English or Chinese in three ways. Rows of an object-name table go
 * through ApplyCaptions, which picks the property each widget kind shows. Unnamed labels and a few
 * check boxes, whose names carry no caption, are matched by their text. The wiring lists' first
 * item and the tool tips of icon buttons are set directly. ApplyLanguage runs the table and then
 * the text pass on the main window; other windows pass their own tables to ApplyCaptions. Each
 * pass looks widgets up afresh, so a row whose object is absent changes nothing, and a later call
 * with the other language switches the texts back.
 */
#include "ui/captions.h"

#include <QAbstractButton>
#include <QAction>
#include <QCheckBox>
#include <QComboBox>
#include <QGroupBox>
#include <QLabel>
#include <QMenu>
#include <QTabWidget>
#include <QWidget>
#include <optional>

namespace quorvel::ui {
namespace {

// Each name reaches only the first descendant that findChild returns, so objects showing the same
// words need rows of their own, as Undo1 and Undo2 or Auto1 and StartButton have. The StopButton
// row reuses wtxt::kStop, so it shows the same words as the other uses of that text.
constexpr Caption kCaptions[] = {
    // Main menu (the side panel's File items share these actions).
    {"File1", {"File", "文件"}},
    {"LoadFlash1", {"Load Flash", "调入 Flash"}},
    {"LoadEeprom1", {"Load Eeprom", "调入 Eeprom"}},
    {"OpenProject1", {"Open Project", "打开工程"}},
    {"SaveFlash1", {"Save Flash", "保存 Flash"}},
    {"SaveEeprom1", {"Save Eeprom", "保存 Eeprom"}},
    {"SaveProject1", {"Save project", "保存工程"}},
    {"ProductionRecord1", {"Production record", "生产记录"}},
    {"RecordFile1", {"SQLite file...", "SQLite 文件..."}},
    {"RecordServer1", {"PostgreSQL database...", "PostgreSQL 数据库..."}},
    {"RecordOff1", {"None", "不记录"}},
    {"Exit1", {"Exit", "退出"}},
    {"Recent1", {"&Recent", "最近的文件(&R)"}},
    {"Command1", {"Command", "命令"}},
    {"EraseChip1", {"Erase Chip", "擦除"}},
    {"BlankCheck1", {"Blank Chip", "查空"}},
    {"ReadSignature1", {"Read Signature", "读出识别字"}},
    {"ReadFlash1", {"Read Flash", "读出 Flash"}},
    {"ReadEeprom1", {"Read Eeprom", "读出 Eeprom"}},
    {"WriteFlash1", {"Write Flash", "写入 Flash"}},
    {"WriteEEprom1", {"Write EEprom", "写入 EEprom"}},
    {"VerifyFlash1", {"Verify Flash", "校验 Flash"}},
    {"VerifyEEprom1", {"Verify EEprom", "校验 EEprom"}},
    {"ProgramFuse1", {"Program Fuse", "编程熔丝"}},
    {"ProgramFuseBox", {"Program Fuse", "编程熔丝"}},
    {"LockChip1", {"Lock chip", "加密"}},
    {"Auto1", {"Auto", "自动"}},
    {"StartButton", {"Auto", "自动"}},
    {"Buffer1", {"Buffer", "编辑"}},
    {"Undo2", {"Undo", "不做"}},
    {"Undo1", {"Undo", "不做"}},
    {"Redo2", {"Redo", "重做"}},
    {"Redo1", {"Redo", "重做"}},
    {"Cut2", {"Cut", "剪切"}},
    {"Cut1", {"Cut", "剪切"}},
    {"Copy2", {"Copy", "复制"}},
    {"Copy1", {"Copy", "复制"}},
    {"Paste2", {"Paste", "粘贴"}},
    {"Paste1", {"Paste", "粘贴"}},
    {"Help1", {"Help", "帮助"}},
    {"ProgrammerDoctor1", {"Programmer doctor...", "编程器诊断..."}},
    {"About1", {"About", "关于"}},
    // The hex editor's context menu.
    {"Goto1", {"Goto...", "跳转到..."}},
    // Side panel categories.
    {"CategoryFile", {"File", "文件"}},
    {"CategoryCommand", {"Command", "命令"}},
    // Pages and controls of the main window.
    {"TabSheet1", {"PROGRAM", "编  程"}},
    {"TabSheet2", {"BUFFER", "编  辑"}},
    {"TabSheet3", {"CHECKIO", "编程器测试"}},
    {"TabSheet4", {"CONFIG", "配  置"}},
    {"TabSheet5", {"Readme", "说  明"}},
    {"GroupBox3", {"Programming", "编  程"}},
    {"SignatBox", {"Verify Signature", "比较识别字"}},
    {"EraseBox", {"Chip Erase", "芯片擦除"}},
    {"PreProgramFuseBox", {"Prewritten Fuse", "预写熔丝"}},
    {"BlankBox", {"Blank Check", "空片检查"}},
    {"ProgFlBox", {"Program FLASH", "编程 FLASH"}},
    {"ProgEEBox", {"Program EEPROM", "编程 EEPROM"}},
    {"VerifyFlBox", {"Verify FLASH", "校验 FLASH"}},
    {"VerifyEEBox", {"Verify EEPROM", "校验 EEPROM"}},
    {"LockBox", {"Lock Chip", "加密芯片"}},
    {"ClkBox", {"Enabled XTAL", "提供时钟"}},
    {"ChangeExec", {"Changed Down", "数据改变下载"}},
    {"Reload", {"Data Reload", "数据自动重载"}},
    {"ImageBox", {"Image Data", "脱机数据"}},
    {"Total_cnt", {"Count", "编程次数"}},
    {"PowerOn", {"PowerOn", "提供电源"}},
    {"PowerSelect", {"3.3V", "3.3V"}},
    {"SpeedBox", {"Skip Blank Written", "跳空写入"}},
    {"PreverifyBox", {"Pre-verify", "写前比较"}},
    {"EraseBotton", {"Erase", "擦除"}},
    {"UpdateFireware", {"Update Firmware", "升级固件"}},
    {"BitBtn5", {"Hardware SN", "硬件编号"}},
    {"saveoptions", {"Save Size=Chip Size", "保存大小=芯片大小"}},
    {"StatusPanel0", {"State", "状态"}},
    {"StatusPanel1", {"Ready", "空闲"}},
    {"StatusPanel2", {"Use Times", "使用时间"}},
    {"StatusPanel4", {"Quorvel programming station", "Quorvel 编程工作站"}},
    {"GroupBox5", {"Select Chip", "选择芯片"}},
    {"ReadSign", {"Read", "读出"}},
    {"GroupBoxProgrammer", {"Programmer", "编程器"}},
    {"GroupBoxState", {"Program State", "编程状态"}},
    {"GroupBoxOptions", {"Options", "选项"}},
    {"GroupBoxParallel", {"Parallel Port Programmer", "并口编程器"}},
    {"GroupBoxSerial", {"Serial Port Programmer", "串口编程器"}},
    {"GroupBoxHotKeys", {"HotKeys Defines", "热键定义"}},
    {"ProductionPanel", {"Production", "生产"}},
    {"ProductionDevicesLabel", {"Devices:", "数量:"}},
    {"ProductionPassedLabel", {"Passed:", "合格:"}},
    {"ProductionFailedLabel", {"Failed:", "不合格:"}},
    {"ProductionYieldLabel", {"Yield:", "良率:"}},
    {"ProductionSerialLabel", {"Next serial:", "下一序列号:"}},
    {"ProductionRecordLabel", {"Record:", "记录:"}},
    {"ProductionReset", {"Reset", "清零"}},
    // The window's own controls.
    {"StopButton", wtxt::kStop},
};

// Labels and boxes that carry no object name of their own (form rows, the
// words beside a control), found by their English text.
constexpr Text kTextCaptions[] = {
    {"Signature:", "识别字:"},
    {"Speed", "速度"},
    {"Prewritten fuse:", "预写熔丝:"},
    {"Fuse:", "熔丝:"},
    {"Lock:", "加密位:"},
    {"Wiring", "接线"},
    {"inverted", "反相"},
    {"Port address", "端口地址"},
    {"Port", "端口"},
    {"Data port begin", "数据口起始"},
    {"Data port end", "数据口结束"},
    {"Control port begin", "控制口起始"},
    {"Control port end", "控制口结束"},
    {"HotKey", "全局热键"},
    {"Erase Chip", "擦除"},
    {"Blank Check", "查空"},
    {"Read Signature", "读出识别字"},
    {"Read Flash", "读出 Flash"},
    {"Read Eeprom", "读出 Eeprom"},
    {"Write Flash", "写入 Flash"},
    {"Write EEprom", "写入 EEprom"},
    {"Verify Flash", "校验 Flash"},
    {"Verify EEprom", "校验 EEprom"},
    {"Program Fuse", "编程熔丝"},
    {"Lock Chip", "加密"},
    {"Auto", "自动"},
};

// The first entry of the CONFIG page's Wiring lists: no named wiring, the
// fields below as they are.
constexpr Text kOwnWiring{"(as set below)", "(按下面的设置)"};

// Tool tips of the buttons that show an icon or a sign instead of a word.
constexpr Caption kToolTips[] = {
    {"SpeedButton2", {"Show or hide the chip picture: the socket position or the ISP wiring",
                      "显示或关闭芯片图: 插座位置或 ISP 接线"}},
    {"CatalogueButton", {"Choose the chip from the catalogue", "从芯片目录中选择芯片"}},
    {"SpeedButton3", {"Fuse and lock bits", "熔丝位和加密位"}},
    {"ToolButton15", {"Programming mode: ISP or high voltage (HV)", "编程模式: ISP 或高压 (HV)"}},
    {"ToolButton17", {"Programmer kind: USB, USBasp, parallel (LPT) or serial (COM) cable",
                      "编程器类型: USB, USBasp, 并口 (LPT) 或串口 (COM) 下载线"}},
    {"SpeedButton1", {"Drive every socket pin in turn, 0.4 s each", "依次驱动每个插座引脚, 每个 0.4 秒"}},
    {"ProductionReset", {"Start a new session: the counters go back to zero", "开始新的批次: 计数清零"}},
};

// The English text a widget shows, whatever language was applied before.
QString EnglishOf(const QString& shown) {
  // Either language's words are accepted because a widget may already show Chinese from an earlier
  // call; for example, a label showing "端口" yields "Port". Rows are tried top to bottom and the
  // first match wins, so a Chinese word shared by two rows maps to the upper row's English.
  for (const Text& t : kTextCaptions)
    if (shown == QString::fromUtf8(t.en) || shown == QString::fromUtf8(t.zh)) return QString::fromUtf8(t.en);
  // Text not in the table comes back unchanged, and the lookup in ApplyTextCaptions then finds no
  // row for it.
  return shown;
}

// Covers the widgets the object-name table can't reach. Labels are changed only when their object
// name is empty, so a named label keeps what the table sets. Check boxes are changed only when
// their names begin with Pinv, Sinv or CheckBox. The PWiring and SWiring lists change only in item
// 0, and tool tips go only on the objects kToolTips names.
void ApplyTextCaptions(QWidget* window, bool chinese) {
  // Yields nothing for words outside kTextCaptions, so such a widget keeps its text; for known
  // words it yields what Tr picks for the language from the row whose English matches.
  auto lookup = [chinese](const QString& shown) -> std::optional<QString> {
    const QString english = EnglishOf(shown);
    for (const Text& t : kTextCaptions)
      if (english == QString::fromUtf8(t.en)) return QString::fromUtf8(Tr(t, chinese));
    return std::nullopt;
  };
  for (QLabel* label : window->findChildren<QLabel*>()) {
    if (!label->objectName().isEmpty()) continue;
    if (const auto text = lookup(label->text())) label->setText(*text);
  }
  // The CONFIG page's "inverted" and "HotKey" boxes: their names are the
  // settings' (PinvReset, CheckBox3, ...), their words the same in every row.
  for (QCheckBox* box : window->findChildren<QCheckBox*>()) {
    const QString name = box->objectName();
    if (!name.startsWith("Pinv") && !name.startsWith("Sinv") && !name.startsWith("CheckBox")) continue;
    if (const auto text = lookup(box->text())) box->setText(*text);
  }
  // The if-initialiser skips a missing list and an empty one, which has no item 0 to change.
  for (const char* name : {"PWiring", "SWiring"})
    if (auto* list = window->findChild<QComboBox*>(QString::fromLatin1(name)); list && list->count() > 0)
      list->setItemText(0, QString::fromUtf8(Tr(kOwnWiring, chinese)));
  for (const Caption& tip : kToolTips)
    if (auto* widget = window->findChild<QWidget*>(QString::fromLatin1(tip.object)))
      widget->setToolTip(QString::fromUtf8(Tr(tip.text, chinese)));
}

}  // namespace

// A view over the static table, valid for the program's whole run, so callers can walk the same
// rows ApplyLanguage sets.
std::span<const Caption> CaptionTable() { return kCaptions; }

void ApplyLanguage(QWidget* window, bool chinese) {
  // Named objects come first, then the text pass; the text pass skips named labels, so the two
  // passes never set the same label.
  ApplyCaptions(window, kCaptions, chinese);
  ApplyTextCaptions(window, chinese);
}

// A row is skipped when its object is neither found below window nor window itself.
void ApplyCaptions(QWidget* window, std::span<const Caption> table, bool chinese) {
  for (const Caption& row : table) {
    const QString text = QString::fromUtf8(Tr(row.text, chinese));
    QObject* object = window->findChild<QObject*>(QString::fromLatin1(row.object));
    // findChild searches only descendants, so a row naming the window itself is matched here.
    if (!object && window->objectName() == QLatin1String(row.object)) object = window;
    if (!object) continue;
    // Each found object gets one property, tested in this order: tab text for a page, then by
    // kind. A QCheckBox or QToolButton is a QAbstractButton and gets setText; any other kind, such
    // as a QComboBox, is left as it is.
    if (auto* widget = qobject_cast<QWidget*>(object)) {
      // A page: its tab widget is two parents up (the page stack between).
      auto* tabs = widget->parentWidget() ? qobject_cast<QTabWidget*>(widget->parentWidget()->parentWidget()) : nullptr;
      // indexOf confirms the widget really is a page of that tab widget and not just some widget
      // two levels under it; a page gets its tab's text and its own text is not touched.
      if (tabs && tabs->indexOf(widget) >= 0) {
        tabs->setTabText(tabs->indexOf(widget), text);
        continue;
      }
    }
    if (auto* action = qobject_cast<QAction*>(object)) {
      action->setText(text);
    } else if (auto* menu = qobject_cast<QMenu*>(object)) {
      menu->setTitle(text);
    } else if (auto* button = qobject_cast<QAbstractButton*>(object)) {
      button->setText(text);
    } else if (auto* group = qobject_cast<QGroupBox*>(object)) {
      group->setTitle(text);
    } else if (auto* label = qobject_cast<QLabel*>(object)) {
      label->setText(text);
    }
  }
}

}  // namespace quorvel::ui
