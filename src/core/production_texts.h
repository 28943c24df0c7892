// The texts of production runs: the Auto chain, serial numbers and
// calibration values, project files and offline images (English / Chinese).
#pragma once

#include "core/texts.h"

namespace quorvel::txt {

// ---- Auto sequence ---------------------------------------------------------
inline constexpr Text kAutoErase{"Erase,", "擦除,"};
inline constexpr Text kAutoPreWriteFuse{"PreWrite Fuse,", "预写熔丝,"};
inline constexpr Text kAutoBlank{"Blank,", "空片检查,"};
inline constexpr Text kAutoWriteFlash{"Write Flash,", "写 Flash,"};
inline constexpr Text kAutoVerifyFlash{"Verify Flash,", "校验 Flash,"};
inline constexpr Text kAutoWriteEeprom{"Write Eeprom,", "写 Eeprom,"};
inline constexpr Text kAutoVerifyEeprom{"Verify Eeprom,", "校验 Eeprom,"};
inline constexpr Text kAutoWriteFuse{"Write Fuse,", "写入熔丝,"};
inline constexpr Text kAutoLockChip{"Lock Chip,", "加密芯片,"};
inline constexpr Text kAutoSuccess{"Successfully done", "成功,"};

// ---- Serial number and calibration -----------------------------------------
inline constexpr Text kSerialPrompt{"Current Address: 0x%X\nInput Serial Number Please.",
                                    "当前地址: 0x%X\n请输入系列号."};
inline constexpr Text kCalibPrompt{"Current Address: 0x%X\nInput Calib Offset Please.", "当前地址: 0x%X\n请输入校正值."};
inline constexpr Text kNoSerial{"No Serial", "无系列号"};
inline constexpr Text kNoCalibration{"No Calibration", "没有校正"};
inline constexpr Text kCalibValueCaption{"Calib Value:", "校正值:"};
inline constexpr Text kWriteSn{"Write SN:", "写 SN:"};
inline constexpr Text kCalibrationLog{"Calibration%d", "时钟校正值%d:"};
// A serial number or calibration byte that would lie (partly) outside its buffer.
inline constexpr Text kAddressOutsideBuffer{
    "Address 0x%X: %d byte(s) there would end outside the %s buffer (%d bytes). Nothing was changed.",
    "地址 0x%X: 其 %d 字节将超出 %s 缓冲区 (%d 字节)。未做任何改动。"};

}  // namespace quorvel::txt

namespace quorvel::txt {

// ---- Project files -----------------------------------------------------------
inline constexpr Text kProjectCantOpen{"Can't open File", "不能打开文件"};
inline constexpr Text kProjectCantCreate{"Can't create File", "创建文件出错"};
inline constexpr Text kProjectWriteError{"Error writing to File", "写入文件出错"};
// A record whose lengths do not fit its file or the buffers.
inline constexpr Text kProjectDamaged{
    "The project file is damaged: its record gives %d bytes of Flash and %d bytes of EEPROM data, which do not fit "
    "the file (%lld bytes) or the buffers. Nothing was changed.",
    "项目文件已损坏: 其记录给出 Flash 数据 %d 字节、EEPROM 数据 %d 字节,与文件 (%lld 字节) "
    "或缓冲区不符。未做任何改动。"};
// A chip the catalogue does not hold.
inline constexpr Text kProjectUnknownChip{"The project's chip \"%s\" is not in the chip list; %s stays selected.",
                                          "芯片列表中没有项目的芯片 \"%s\";仍使用 %s。"};

}  // namespace quorvel::txt

namespace quorvel::txt {

// ---- Offline image data --------------------------------------------------------
inline constexpr Text kImageHardwareTooLow{"Your version of the hardware is too low.",
                                           "您的硬件版本太低，请使用老版本软件"};
inline constexpr Text kImageTooBig{"Error Load Flash & Eeprom too Big", "调入的flash与eeprom太大"};
inline constexpr Text kUsbWriteImageError{"Error USB communication in writing Image",
                                          "在写入Image时,USB通讯错误,请检查您的系统HID设备是否被修改?"};
inline constexpr Text kWriteImageDataError{"Error writing Image data", "写入 Image 数据出错"};
inline constexpr Text kWriteImageError{"Error writing Image", "写入Image出错"};
inline constexpr Text kNoImageData{"Error No Image data", "没有 Image 数据错误"};
inline constexpr Text kImageProtection{"Image data Protection", "Image 数据保护"};
inline constexpr Text kUsbReadImageFirstError{"Error USB communication in reading Image",
                                              "在读出Image时,USB通讯错误,请检查您的系统HID设备是否被修改?"};
inline constexpr Text kUsbReadImageError{"Error USB communication in reading Image",
                                         "在读出Image时,USB通讯错误,请检查您的系统HID设备是否被修改?"};
inline constexpr Text kReadImageDataError{"Error reading Image data", "读出 Image 数据错误"};
inline constexpr Text kDownloadingImage{"Download Image data  ...", "Download Image data  ..."};
inline constexpr Text kErasingImage{" Erase Image Data  ...", " Erase Image Data  ..."};
inline constexpr Text kLoadingImageHid{"Load Image data  ...", "Load Image data  ..."};
inline constexpr Text kLoadingImageDriver{"Load Image data  ...", "调入 Image 数据  ..."};
inline constexpr Text kImageWriteOk{"Image data successfully written", "Image 数据写入成功"};
inline constexpr Text kImageEraseOk{"Image data successfully erased", "Image 数据擦除成功"};
inline constexpr Text kImageReadOkHid{"Image data successfully read", "Image 数据读出成功,"};
inline constexpr Text kImageReadOkDriver{"Image data successfully read", "Image 数据读出成功"};
// Captions of the PROGRAM page in image mode and in chip mode.
inline constexpr Text kEraseImageCaption{"Erase Image", "擦除映像"};
inline constexpr Text kWriteImageCaption{"Write Image", "写入映像"};
inline constexpr Text kEraseCaption{"Erase", "擦除"};
inline constexpr Text kAutoCaption{"Auto", "自动"};
inline constexpr Text kDataReloadCaption{"Data Reload", "数据自动重载"};

}  // namespace quorvel::txt

namespace quorvel::txt {
// A genuine USBasp reads the image requests (9 and 10) as other commands.
inline constexpr Text kNoImageStore{
    "This programmer keeps no offline image: a genuine USBasp would read the image requests as other commands.",
    "此编程器没有脱机映像存储: 原版 USBasp 会把映像请求当作其它命令。"};
}  // namespace quorvel::txt

namespace quorvel::txt {
// Write Image on a store of 256-byte blocks: how the blank packets inside the
// image reach the programmer, which may keep an older image's bytes there.
inline constexpr Text kImageBlankPacketsSent{
    "Write Image: %d blank packets sent (fewer reports than erasing the image store first)",
    "写入映像: 已发送 %d 个空白数据包 (比先擦除映像存储区所需的报告少)"};
inline constexpr Text kImageStoreErasedFirst{
    "Write Image: the image store was erased first (fewer reports than sending %d blank packets)",
    "写入映像: 已先擦除映像存储区 (比发送 %d 个空白数据包所需的报告少)"};
}  // namespace quorvel::txt
