#include "ui/captions.h"

#include <QAbstractButton>
#include <QAction>
#include <QGroupBox>
#include <QLabel>
#include <QMenu>
#include <QTabWidget>
#include <QWidget>

namespace quorvel::ui {
namespace {

constexpr Caption kCaptions[] = {
    // Main menu (the side panel's File items share these actions).
    {"File1", {"File", "文件"}},
    {"LoadFlash1", {"Load Flash", "调入 Flash"}},
    {"LoadEeprom1", {"Load Eeprom", "调入 Eeprom"}},
    {"OpenProject1", {"Open Project", "打开工程"}},
    {"SaveFlash1", {"Save Flash", "保存 Flash"}},
    {"SaveEeprom1", {"Save Eeprom", "保存 Eeprom"}},
    {"SaveProject1", {"Save project", "保存工程"}},
    {"Exit1", {"Exit", "退出"}},
    {"Command1", {"Command", "命令"}},
    {"EraseChip1", {"Erase Chip", "擦除"}},
    {"BlankCheck1", {"Blank Chip", "查空"}},
    {"ReadSignature1", {"Read Signature", "读出识别字"}},
    {"ReadFlash1", {"Read Flash", "读出 Flash"}},
    {"ReadEeprom1", {"Read Eeprom", "读出 Eeprom"}},
    {"WriteFlash1", {"Write Flash", "写入 Flash"}},
    {"WriteEEprom1", {"Write EEprom", "写入 EEprom"}},
    {"VerifyFlash1", {"Verity Flash", "校验 Flash"}},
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
    {"EraseBotton", {"Erase", "擦除"}},
    {"UpdateFireware", {"UpdateFireware", "升级固件"}},
    {"BitBtn5", {"Hardware SN", "硬件编号"}},
    {"saveoptions", {"Save Size=Chip Size", "保存大小=芯片大小"}},
    {"StatusPanel0", {"State", "状态"}},
    {"StatusPanel1", {"Ready", "空闲"}},
    {"StatusPanel2", {"Use Times", "使用时间"}},
    // The window's own controls.
    {"StopButton", wtxt::kStop},
};

}  // namespace

std::span<const Caption> CaptionTable() { return kCaptions; }

void ApplyLanguage(QWidget* window, bool chinese) { ApplyCaptions(window, kCaptions, chinese); }

void ApplyCaptions(QWidget* window, std::span<const Caption> table, bool chinese) {
  for (const Caption& row : table) {
    const QString text = QString::fromUtf8(Tr(row.text, chinese));
    QObject* object = window->findChild<QObject*>(QString::fromLatin1(row.object));
    if (!object && window->objectName() == QLatin1String(row.object)) object = window;
    if (!object) continue;
    if (auto* widget = qobject_cast<QWidget*>(object)) {
      // A page: its tab widget is two parents up (the page stack between).
      auto* tabs = widget->parentWidget() ? qobject_cast<QTabWidget*>(widget->parentWidget()->parentWidget()) : nullptr;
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
