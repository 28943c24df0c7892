// Every English / Chinese text pair the system shows, in one table.
// A text is picked by the interface language at the moment it is shown;
// texts that exist in English only carry the English text twice.
#pragma once

namespace quorvel {

// Holds two pointers, not strings. Every entry below points at string literals, so a pointer Tr
// returns stays valid for the whole run.
struct Text {
  // Some callers read this half directly, whatever the language: buffer_files.cpp builds the size
  // and checksum labels and the overwrite caption from .en.
  const char* en;
  // For English-only entries this literal equals the English one, so Tr gives the same words in
  // either language.
  const char* zh;
};

// The language is a flag passed at each call, and nothing is cached. For example, Tr(kReady, true)
// gives "空闲" and Tr(kReady, false) gives "Ready", so a switch shows at the next lookup.
inline const char* Tr(const Text& text, bool chinese) { return chinese ? text.zh : text.en; }

namespace txt {

// ---- Common: captions, idle status -----------------------------------------
inline constexpr Text kCaptionError{"Error", "Error"};
// Captions read the same in both languages, so a box's caption stays English under either setting.
inline constexpr Text kCaptionInfo{"Info", "Info"};
inline constexpr Text kCaptionQuestion{"Question", "Question"};
inline constexpr Text kCaptionPrompt{"Prompt", "Prompt"};
// The only entry in this group that has a translation.
inline constexpr Text kReady{"Ready", "空闲"};
// The one box of an operation the operator stopped.
inline constexpr Text kOperationCancelled{"Operation cancelled", "操作已取消"};

// ---- Operation engine ------------------------------------------------------
inline constexpr Text kProgrammerNotFound{"Programmer can not be found.", "没有发现编程器,请检查编程器是否接入?"};
// The lines that follow "Programmer can not be found.": where the search looked.
inline constexpr Text kSearchedHead{"Searched: ", "已查找: "};
// Ends with a space, like kSearchedHead, so a family's text can follow it directly, e.g. "Searched
// only " then "USBasp devices".
inline constexpr Text kSearchedOnly{"Searched only ", "只查找了 "};
inline constexpr Text kSearchedHid{"HID programmers", "HID 编程器"};
inline constexpr Text kSearchedUsbasp{"USBasp devices", "USBasp 设备"};
// Ends with "at " and kSearchedSerialCable with "on ", so the cable's place can follow each
// without another space.
inline constexpr Text kSearchedParallelCable{"the parallel cable at ", "并口电缆 "};
inline constexpr Text kSearchedSerialCable{"the serial cable on ", "串口电缆 "};
// Unlike the other family texts, this one stands for the whole list.
inline constexpr Text kSearchedNothing{"no programmer family (no cable chosen)", "没有可查找的编程器 (未选择电缆)"};
inline constexpr Text kSeeTroubleshooting{"See \"Troubleshooting\" in the README.", "请参阅 README 中的 \"Troubleshooting\" 一节。"};
// The Chinese half adds a question asking the operator to check whether the system's HID devices
// were modified. Every kUsb… entry below carries the same question.
inline constexpr Text kUsbCommunicationError{"USB communication Error", "USB通讯错误,请检查您的系统HID设备是否被修改?"};
// The Chinese half asks the operator to check the wiring between programmer and target board.
inline constexpr Text kChipEnableError{"Chip Enable Program Error",
                                       "进入编程模式错误,请检查编程器与目标板的连线是否正确?"};
inline constexpr Text kErasingChip{"Erasing Chip ...", "擦除芯片..."};
inline constexpr Text kCantFinishErase{"Can't Finish Chip Erase", "不能完成芯片擦除。"};
inline constexpr Text kChipEraseOk{"Chip Erase successfully", "芯片擦除成功"};
inline constexpr Text kReadIdOk{"Read ID Successfully", "读出 ID 成功"};
// Ends with "Target : " and the tail opens with a space and a newline, so the signature read goes
// between them and the question gets its own line.
inline constexpr Text kSignatureMismatchHead{"Chip Signature doesn't match\nTarget : ",
                                             "芯片识别字不匹配\n读出识别字 : "};
inline constexpr Text kSignatureMismatchTail{" \nContinue...?", " \n继续...?"};
// The maker's USB firmware carries 16 address bits: its Flash ends at 64 KiB.
inline constexpr Text kFlashBeyond64k{
    "This programmer reaches only the first 64 KiB (65536 bytes) of Flash; the operation needs %d bytes.",
    "此编程器只能访问 Flash 的前 64 KiB (65536 字节),本操作需要 %d 字节。"};
// A serial Flash whose status register protects blocks ignores page programs.
inline constexpr Text kSerialFlashProtected{
    "The Flash is write-protected (status register %02Xh). Write the lock byte 0 or erase the chip first.",
    "Flash 处于写保护状态 (状态寄存器 %02Xh)。请先将加密字节写为 0 或擦除芯片。"};

// ---- Fuse and lock operations ----------------------------------------------
inline constexpr Text kFuseReadOk{"Fuse Bits successfully read", "熔丝位读出成功"};
inline constexpr Text kLockReadOk{"Lock Bits successfully read", "加密位读出成功"};
inline constexpr Text kCalibReadOk{"Calibration Values successfully read", "时钟校正值读出成功"};
inline constexpr Text kFuseWriteOk{"Fuse Bits written successfully", "熔丝位写入成功"};
inline constexpr Text kLockWriteOk{"Lock Bits written successfully", "加密位写入成功"};
// A fuse byte that does not read back what a cable wrote.
inline constexpr Text kFuseNotWritten{"Fuse byte %d reads %02Xh after writing %02Xh: the fuses were not written.",
                                      "熔丝字节 %d 写入 %02Xh 后读出 %02Xh: 熔丝位未写入。"};

// ---- Flash and EEPROM operations -------------------------------------------
inline constexpr Text kReadingFlash{"Reading Flash ...", "读出 Flash ..."};
inline constexpr Text kFlashReadOk{"Flash successfully read", "Flash 读出成功"};
inline constexpr Text kReadingEeprom{"Reading EEProm ...", "读出 EEprom ..."};
inline constexpr Text kEepromReadOk{"EEPROM successfully read", "EEPROM 读出成功"};
inline constexpr Text kBlankChecking{"Blank Checking ...", "空片检查 ..."};
inline constexpr Text kBlankCheckOk{"Blank Chip successfully", "空片检查成功"};
inline constexpr Text kProgrammingFlash{"Programming Flash ...", "编程 Flash ..."};
// Starts with ": " because it follows other text on the same line.
inline constexpr Text kFlashWrittenOk{": Flash written successfully", ": Flash 写入成功"};  // after WriteCounter
inline constexpr Text kVerifyingFlash{"Verifying Flash ...", "校验 Flash ..."};
inline constexpr Text kFlashVerifyOk{"Flash Verify successfully", "Flash 校验成功"};
inline constexpr Text kProgrammingEeprom{"Programming EEPROM ...", "编程 EEPROM ..."};
inline constexpr Text kEepromWrittenOk{"EEprom written successfully", "EEprom 写入成功"};
inline constexpr Text kVerifyingEeprom{"Verifying EEPROM ...", "校验 EEPROM ..."};
inline constexpr Text kEepromVerifyOk{"EEprom Verify successfully", "EEprom 校验成功"};
inline constexpr Text kUsbReadFlashError{"Error USB communication in reading Flash",
                                         "在读出flash时,USB通讯错误,请检查您的系统HID设备是否被修改?"};
inline constexpr Text kReadFlashError{"Error reading Flash", "flash读出出错。"};
inline constexpr Text kUsbReadEepromError{"Error USB communication in reading Eeprom",
                                          "在读出Eeprom时,USB通讯错误,请检查您的系统HID设备是否被修改?"};
inline constexpr Text kReadEepromError{"Error reading Eeprom", "读出 Eeprom 出错"};
inline constexpr Text kFlashNotEmpty{"Flash is not Empty", "芯片不是空的"};
// Same Chinese half as kUsbBlankCheckError, with a different English word order. Editing one
// leaves the other as it was.
inline constexpr Text kUsbBlankCheckErrorSerialFlash{"Error USB communication in Blank Check",
                                                     "在查空时,USB通讯错误,请检查您的系统HID设备是否被修改?"};
inline constexpr Text kUsbBlankCheckError{"USB communication Error in Blank Check",
                                          "在查空时,USB通讯错误,请检查您的系统HID设备是否被修改?"};
inline constexpr Text kUsbWriteFlashError{"Error USB communication in writing Flash",
                                          "在写入flash时,USB通讯错误,请检查您的系统HID设备是否被修改?"};
inline constexpr Text kWriteFlashError{"Error writing Flash", "写入flash出错"};
// %X prints the address in upper-case hex without leading zeros, and the h suffix marks it. For
// example, 0x1A0 shows as "1A0h".
inline constexpr Text kFlashVerifyErrorAt{"Flash Verify Error at: %Xh", "Flash 校验错误地址: %Xh"};
inline constexpr Text kUsbVerifyFlashError{"Error USB communication in Verify Flash",
                                           "在校验flash时,USB通讯错误,请检查您的系统HID设备是否被修改?"};
inline constexpr Text kUsbWriteEepromError{"Error USB communication in writing Eeprom",
                                           "在写入Eeprom时,USB通讯错误,请检查您的系统HID设备是否被修改?"};
inline constexpr Text kWriteEepromError{"Error writing Eeprom", "写入 Eeprom 出错"};
// Writes that find the chip already holding the data write nothing.
inline constexpr Text kComparingFlash{"Comparing Flash ...", "比较 Flash ..."};
// Together with the next four, the message a write gives when it wrote nothing.
inline constexpr Text kFlashAlreadyHeld{"Flash already holds this image", "Flash 已是此数据,无需写入"};
inline constexpr Text kEepromAlreadyHeld{"EEPROM already holds this data", "EEPROM 已是此数据,无需写入"};
inline constexpr Text kErasingSectors{"Erasing sectors ...", "擦除扇区 ..."};
inline constexpr Text kFusesAlreadyHeld{"Fuse Bits already hold these values", "熔丝位已是此值,无需写入"};
inline constexpr Text kLockAlreadyHeld{"Lock Bits already hold this value", "加密位已是此值,无需写入"};
// Same address format as kFlashVerifyErrorAt: 0x3F shows as "3Fh".
inline constexpr Text kEepromVerifyErrorAt{"EEprom Verify Error at: %Xh", "EEprom 校验出错地址: %Xh"};
inline constexpr Text kUsbVerifyEepromError{"Error USB communication in Verify EEPROM",
                                            "在校验Eeprom时,USB通讯错误,请检查您的系统HID设备是否被修改?"};
inline constexpr Text kEepromVerifyError{"Error EEprom Verify", "EEprom 校验出错"};

// ---- Buffer files ----------------------------------------------------------
inline constexpr Text kFileExistsOverwrite{"File already exists\nOverwrite ?", "文件已存在,是否覆盖?"};
// The bare form, without file name or reason.
inline constexpr Text kCantOpenFile{"Can't open File", "不能打开文件。"};
// The same with the file's name and the reason (one of the reasons below, or
// the system's own words).
inline constexpr Text kCantOpenNamedFile{"Can't open File %s: %s", "不能打开文件 %s: %s"};
// This and the next three are the reasons after "%s: " in kCantOpenNamedFile. They are lower-case,
// and ShowCantOpenFile lower-cases the system's own words to match.
inline constexpr Text kNoSuchFile{"no such file", "文件不存在"};
inline constexpr Text kFilePermissionDenied{"permission denied", "没有访问权限"};
inline constexpr Text kFileIsAFolder{"is a folder", "是文件夹"};
inline constexpr Text kFileNotRegular{"not a regular file", "不是普通文件"};
// Shown when a binary file measures more bytes than the buffer takes. Nothing is read in that
// case.
inline constexpr Text kFileTooBigForBuffer{"File is too big for Buffer", "文件太大超过缓冲区。"};
// Shown when a binary save cannot create its file.
inline constexpr Text kCantCreateFile{"Can't create File", "创建文件失败"};
// Shown when a binary save fails after creating its file.
inline constexpr Text kErrorWritingToFile{"Error writing to File", "写入文件出错。"};
// Shown when the Intel HEX or S-record writer fails. It has the same Chinese text as
// kErrorWritingToFile.
inline constexpr Text kErrorWritingFile{"Error writing File", "写入文件出错。"};
// Ends with a space, and the loaded file's name is appended for the log line. The same holds for
// kLoadEepromFile.
inline constexpr Text kLoadFlashFile{"Load Flash file ", "调入Flash 文件 "};
inline constexpr Text kLoadEepromFile{"Load Eeprom file ", "调入 Eeprom 文件 "};
// Size and checksum labels (same in both languages).
inline constexpr Text kFlashSizeLabel{"Flash:", "Flash:"};
// MakeSizeLabel reads only the .en half, so the "Eprom:" spelling is what the label shows.
inline constexpr Text kEepromSizeLabel{"Eprom:", "Eprom:"};
// CheckSumLabel takes .en and appends the checksum in upper-case hex, e.g. "CheckSum = 3F2A".
inline constexpr Text kCheckSumLabel{"CheckSum = ", "CheckSum = "};
// Intel HEX and S-record readers (English only).
inline constexpr Text kFileReadFailed{"File Read Operation Failed", "File Read Operation Failed"};
// English only, like every record-reader text down to kSRecordChecksum.
inline constexpr Text kErrorReadingFile{"Error reading File", "Error reading File"};
inline constexpr Text kIllegalLine{"Illegal Line found", "Illegal Line found"};
inline constexpr Text kIllegalChar{"Illegal Char in File", "Illegal Char in File"};
inline constexpr Text kFileExceedsMaximum{"File exceeds Maximum Size", "File exceeds Maximum Size"};
// The numbers are Intel HEX record types: 0 data, 2 extended segment address, 4 extended linear
// address.
inline constexpr Text kHexChecksumType0{"Checksum Error type 0", "Checksum Error type 0"};
inline constexpr Text kHexChecksumType2{"Checksum Error type 2", "Checksum Error type 2"};
inline constexpr Text kHexChecksumType4{"Checksum Error type 4", "Checksum Error type 4"};
// Refers to the Intel HEX end-of-file record, type 1.
inline constexpr Text kHexInvalidEof{"Invalid EOF Record", "Invalid EOF Record"};
// Type 2 and type 4 records each carry a fixed two-byte address field, so any other length is
// refused.
inline constexpr Text kHexRecordLengthType2{"Invalid Record Length for type 2", "Invalid Record Length for type 2"};
inline constexpr Text kHexRecordLengthType4{"Invalid Record Length for type 4", "Invalid Record Length for type 4"};
inline constexpr Text kHexInvalidType{"Invalid Record type", "Invalid Record type"};
// The S-record counterpart of the Intel HEX checksum texts.
inline constexpr Text kSRecordChecksum{"Checksum Error", "Checksum Error"};

// ---- Chip database -----------------------------------------------------------
// XML reader (English only).
inline constexpr Text kXmlOpenError{"Error opening XML file for input!", "Error opening XML file for input!"};
// English only, as are all the XML texts.
inline constexpr Text kXmlUnclosedComment{
    "Unclosed comment tag encountered! Comment start-tag '<!--' found, but no closing '-->'.",
    "Unclosed comment tag encountered! Comment start-tag '<!--' found, but no closing '-->'."};
inline constexpr Text kXmlUnclosedTag{"Unclosed tag encountered! Tag start token '<' found, but no closing '>'.",
                                      "Unclosed tag encountered! Tag start token '<' found, but no closing '>'."};
// Covers a bare "<>".
inline constexpr Text kXmlUnnamedTag{"Unnamed tag encountered! No text between '<' and '>'.",
                                     "Unnamed tag encountered! No text between '<' and '>'."};
// "Closing tag not found! Opening tag '<" name ">' found, but not closing '" "</" name ">" "'."
inline constexpr Text kXmlClosingTagHead{"Closing tag not found! Opening tag '<",
                                         "Closing tag not found! Opening tag '<"};
// Goes between the opening tag's name and the closing tag's name. kXmlClosingTagTail ends the
// sentence.
inline constexpr Text kXmlClosingTagMiddle{">' found, but not closing '", ">' found, but not closing '"};
inline constexpr Text kXmlClosingTagTail{"'.", "'."};
// "Node '" component "' not found!" / "Illegal path: (" path ")!" / "Node '" component "' is not an element!"
inline constexpr Text kXmlNodeHead{"Node '", "Node '"};
// This one and the four below are pieces. Each full message is put together around a node name or
// path, as the comment above spells out.
inline constexpr Text kXmlNodeNotFoundTail{"' not found!", "' not found!"};
inline constexpr Text kXmlIllegalPathHead{"Illegal path: (", "Illegal path: ("};
inline constexpr Text kXmlIllegalPathTail{")!", ")!"};
inline constexpr Text kXmlNotElementTail{"' is not an element!", "' is not an element!"};
// The platform's conversion error for a number in a data file or an edit (English only).
inline constexpr Text kNotValidIntegerHead{"'", "'"};
// The value in question goes between the head's opening quote and this closing one.
inline constexpr Text kNotValidIntegerTail{"' is not a valid integer value", "' is not a valid integer value"};
// Buttons of the "Command" category, rebuilt on every chip selection.
inline constexpr Text kCmdAuto{"Auto", "自动"};
// Button captions for the Command category. Unlike the English-only groups above, each has a
// Chinese half.
inline constexpr Text kCmdEraseChip{"Erase Chip", "擦除"};
inline constexpr Text kCmdBlankCheck{"Blank Check", "查空"};
inline constexpr Text kCmdReadSignature{"Read Signature", "读出识别字"};
inline constexpr Text kCmdReadFlash{"Read Flash", "读出 Flash"};
inline constexpr Text kCmdWriteFlash{"Write Flash", "写入 Flash"};
inline constexpr Text kCmdVerifyFlash{"Verify Flash", "校验 Flash"};
inline constexpr Text kCmdReadEeprom{"Read Eeprom", "读出 Eeprom"};
inline constexpr Text kCmdWriteEeprom{"Write EEprom", "写入 EEprom"};
inline constexpr Text kCmdVerifyEeprom{"Verify EEprom", "校验 EEprom"};
inline constexpr Text kCmdProgramFuse{"Program Fuse", "编程熔丝"};
// The Chinese half says "encrypt", in line with the "加密" used for lock bits above.
inline constexpr Text kCmdLockChip{"Lock Chip", "加密"};
// A device command with no chip selected (empty catalogue, saved index outside it).
inline constexpr Text kNoChipSelected{"No chip selected. Choose a chip from the chip list first.",
                                      "没有选择芯片,请先从芯片列表中选择芯片。"};

}  // namespace txt
}  // namespace quorvel
