// Every English / Chinese text pair the system shows, in one table.
// A text is picked by the interface language at the moment it is shown;
// texts that exist in English only carry the English text twice.
#pragma once

namespace quorvel {

struct Text {
  const char* en;
  const char* zh;
};

inline const char* Tr(const Text& text, bool chinese) { return chinese ? text.zh : text.en; }

namespace txt {

// ---- Common: captions, idle status -----------------------------------------
inline constexpr Text kCaptionError{"Error", "Error"};
inline constexpr Text kCaptionInfo{"Info", "Info"};
inline constexpr Text kCaptionQuestion{"Question", "Question"};
inline constexpr Text kCaptionPrompt{"Prompt", "Prompt"};
inline constexpr Text kReady{"Ready", "空闲"};

// ---- Operation engine ------------------------------------------------------
inline constexpr Text kProgrammerNotFound{"Programmer can not be found.",
                                          "没有发现编程器,请检查编程器是否接入?"};
inline constexpr Text kUsbCommunicationError{"USB communication Error",
                                             "USB通讯错误,请检查您的系统HID设备是否被修改?"};
inline constexpr Text kChipEnableError{"Chip Enable Program Error",
                                       "进入编程模式错误,请检查编程器与目标板的连线是否正确?"};
inline constexpr Text kErasingChip{"Erasing Chip ...", "擦除芯片..."};
inline constexpr Text kCantFinishErase{"Can't Finish Chip Erase", "不能完成芯片擦除。"};
inline constexpr Text kChipEraseOk{"Chip Erase succesfully", "芯片擦除成功"};
inline constexpr Text kReadIdOk{"Read ID Succesfully", "读出 ID 成功"};
inline constexpr Text kSignatureMismatchHead{"Chip Signature doesn't match\nTarget : ",
                                             "芯片识别字不匹配\n读出识别字 : "};
inline constexpr Text kSignatureMismatchTail{" \nContinue...?", " \n继续...?"};

// ---- Fuse and lock operations ----------------------------------------------
inline constexpr Text kFuseReadOk{"Fuse Bits succesfully read", "熔丝位读出成功"};
inline constexpr Text kLockReadOk{"Lock Bits succesfully read", "加密位读出成功"};
inline constexpr Text kCalibReadOk{"Calibration Values succesfully read", "时钟校正值读出成功"};
inline constexpr Text kFuseWriteOk{"Fuse Bits written succesfully", "熔丝位写入成功"};
inline constexpr Text kLockWriteOk{"Lock Bits written succesfully", "加密位写入成功"};

// ---- Flash and EEPROM operations -------------------------------------------

// ---- Buffer files ----------------------------------------------------------
inline constexpr Text kFileExistsOverwrite{"File already exists\nOverwrite ?", "文件已存在,是否覆盖?"};

// ---- Chip database -----------------------------------------------------------

}  // namespace txt
}  // namespace quorvel
