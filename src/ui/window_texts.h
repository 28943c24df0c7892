// The window's own texts beside the captions: log lines of its actions, in
// English and Chinese.
#pragma once

#include "core/texts.h"

namespace quorvel::ui::wtxt {

// %1 the key, %2 the commands that were given it, %3 the one that keeps it.
inline constexpr Text kKeyClash{"The hot key %1 was given to %2: it stays with %3",
                                "热键 %1 同时分配给了 %2：保留给 %3"};
// %1 the step that failed; %2 what its error box said.
inline constexpr Text kStepFailed{"%1 failed", "%1 失败"};
inline constexpr Text kStepFailedSaying{"%1 failed: %2", "%1 失败: %2"};
inline constexpr Text kOperationStep{"Operation", "操作"};
inline constexpr Text kProjectOpened{"Project opened: %1", "已打开工程: %1"};
inline constexpr Text kProjectSaved{"Project saved: %1", "已保存工程: %1"};
inline constexpr Text kProjectNotSaved{"Project not saved: %1", "工程未保存: %1"};
inline constexpr Text kFlashCleared{"Flash buffer cleared", "Flash 缓冲区已清空"};
inline constexpr Text kEepromCleared{"Eeprom buffer cleared", "Eeprom 缓冲区已清空"};
inline constexpr Text kClearFlashQuestion{"Clear the Flash buffer?", "清空 Flash 缓冲区吗?"};
inline constexpr Text kClearEepromQuestion{"Clear the Eeprom buffer?", "清空 Eeprom 缓冲区吗?"};
// %1 what was read, %2 the selected part's name.
inline constexpr Text kSignatureRead{"Signature read: %1 (%2 has %3)", "读到的识别字: %1 (%2 应为 %3)"};

inline constexpr Text kImageWithoutFlash{"The Flash buffer is empty: load the Flash file before Write Image",
                                         "Flash 缓冲区是空的：请先调入 Flash 文件再写入脱机数据"};

}  // namespace quorvel::ui::wtxt
