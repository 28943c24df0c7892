// The texts of the programmer utilities: identity, window titles, speed hints
// and the firmware update (English / Chinese).
#pragma once

#include "core/texts.h"

namespace quorvel::txt {

// ---- Identity -------------------------------------------------------------
inline constexpr Text kModelIsp{"TQ-417 ISP Programmer ", "TQ-417 ISP Programmer "};
inline constexpr Text kModelHv{"TQ-418 HV Programmer ", "TQ-418 HV Programmer "};
inline constexpr Text kModelVersion{"Ver:1.%d", "Ver:1.%d"};

// ---- Speed hints of the track bar, positions 1 to 5 ---------------------------
inline constexpr const char* kSpeedHints[5] = {"1 MHz", "500 KHz", "250 KHz", "100 KHz", "32 KHz"};

// ---- Firmware update --------------------------------------------------------
inline constexpr Text kReadPageSizeError{"Error during Read Page size", "读出页尺寸出错"};
inline constexpr Text kFirmwareTooLarge{"Flash Size Over,Can't Update firmware.", "调入文件太大，不能升级固件."};
inline constexpr Text kBootWriteError{"Error during Write Memory. at: %Xh", "写入内存出错地址: %Xh"};
inline constexpr Text kLeaveBootError{"Error Leave boot loader", "执行应用程序出错"};
inline constexpr Text kNoBootLoader{"Neither the programmer nor its boot loader appeared within 10 seconds.",
                                    "10 秒内没有发现编程器或其引导程序."};

}  // namespace quorvel::txt
