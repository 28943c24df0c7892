// The window's captions in English and Chinese: one table, applied once at
// start-up, each row naming the widget (or menu action) by its object name.
#pragma once

#include <span>

#include "core/texts.h"

class QWidget;

namespace quorvel::ui {

struct Caption {
  const char* object;  // object name of the widget, menu action or page
  Text text;
};

// Every caption ApplyLanguage sets, top to bottom.
std::span<const Caption> CaptionTable();

// Sets every caption of the table on the widgets below `window` found by
// object name: menu actions and buttons get their text, group boxes their
// title, labels their text, pages of a tab widget their tab text.
void ApplyLanguage(QWidget* window, bool chinese);

// The same for a table of another window or page (a dialog, a page of its
// own): its rows name widgets below `window`.
void ApplyCaptions(QWidget* window, std::span<const Caption> table, bool chinese);

// Texts of the window that the table does not hold.
namespace wtxt {
inline constexpr Text kTitle{"Quorvel (Ver 2.12)", "Quorvel (Ver 2.12)"};
inline constexpr Text kSimulatedTitle{" - simulated programmer", " - 模拟编程器"};
inline constexpr Text kSimulatedLog{"Simulated programmer (%1)%2: no hardware is used",
                                    "模拟编程器 (%1)%2: 不使用硬件"};
inline constexpr Text kSimulatedChip{", chip %1 in the socket", ", 插座中的芯片 %1"};
inline constexpr Text kProgrammerLine{"Programmer: %1 (%2)", "编程器: %1 (%2)"};
inline constexpr Text kNoProgrammerLine{"Programmer: none found", "编程器: 没有发现"};
inline constexpr Text kFamilyHid{"HID programmer", "HID 编程器"};
inline constexpr Text kFamilyHidHv{"HID high-voltage programmer", "HID 高压编程器"};
inline constexpr Text kFamilyBoot{"HID boot loader", "HID 引导程序"};
inline constexpr Text kFamilyUsbasp{"USBasp", "USBasp"};
inline constexpr Text kFamilyLpt{"parallel-port cable", "并口下载线"};
inline constexpr Text kFamilySerial{"serial-port cable", "串口下载线"};
inline constexpr Text kStop{"Stop", "停止"};
inline constexpr Text kHotkeyFailed{"热键注册失败", "热键注册失败"};
inline constexpr Text kCloseRunning{"An operation is running.\nStop it and exit?", "正在执行操作。\n停止并退出吗?"};
inline constexpr Text kReminder1{"A kind reminder:", "A kind reminder:"};
inline constexpr Text kReminder2{"Please click readme button and get yourself familiarized ",
                                 "Please click readme button and get yourself familiarized "};
inline constexpr Text kReminder3{"with the latest features of this software before you ",
                                 "with the latest features of this software before you "};
inline constexpr Text kReminder4{"proceed to using it. Thank you!", "proceed to using it. Thank you!"};
}  // namespace wtxt

}  // namespace quorvel::ui
