#include "core/image_data.h"

#include <algorithm>
#include <cstdio>

#include "core/engine.h"
#include "core/production_texts.h"

namespace quorvel {
namespace {

constexpr int32_t kHidImageBlocks = 512;
constexpr int kChunk = 128;

void Put16(uint8_t* at, uint32_t v) {
  at[0] = static_cast<uint8_t>(v);
  at[1] = static_cast<uint8_t>(v >> 8);
}
void Put32(uint8_t* at, uint32_t v) {
  Put16(at, v);
  Put16(at + 2, v >> 16);
}
uint32_t Get16(const uint8_t* at) { return at[0] | static_cast<uint32_t>(at[1]) << 8; }

void Fail(ProgrammingContext& ctx, const Text& text) {
  ctx.Port().SetStatus(1, ctx.T(txt::kReady));
  ReportError(ctx, text);
}

bool AllBlank(const uint8_t* data, size_t n) {
  return std::all_of(data, data + n, [](uint8_t b) { return b == 0xFF; });
}

// The block size of a programmer's own image store (128 or 256); 0 after the
// error box (the device closed).
int OwnImageBlock(ProgrammingContext& ctx, Status query, int code) {
  if (query == Status::Ok && (code == 1 || code == 2)) return code == 1 ? 128 : 256;
  ctx.Active()->Close(MakeTarget(ctx));
  ReportError(ctx, query != Status::Ok ? txt::kUsbCommunicationError : txt::kImageHardwareTooLow);
  return 0;
}

// The programmer an image operation uses: the first that serves the image
// store. `query` tells whether it has a store of its own (and its block code);
// NotSupported: the paged image store (also when no programmer opened: the
// first transfer then fails and says so).
Programmer* OpenImageProgrammer(ProgrammingContext& ctx, Status& query, int& code) {
  Programmer* p = OpenProgrammer(ctx, Purpose::ImageStore);
  code = 0;
  query = p ? p->ImageBlockCode(code) : Status::NotSupported;
  return p;
}

Status PagedWrite(Programmer* p, const uint8_t* data, int page, int length, int address, uint8_t flags) {
  return p ? p->PagedWrite(data, kWriteImage, page, length, address, flags) : Status::CommError;
}

Status PagedLoad(Programmer* p, uint8_t* into, int length, int address) {
  return p ? p->PagedLoad(into, kReadImage, length, address) : Status::CommError;
}

void FinishImage(Programmer* p) {
  if (p) p->FinishImage();
}

// The flags of the chunk at `a` in a store of `block`-byte blocks.
uint8_t ChunkFlags(uint32_t a, int block) { return block == 256 ? ((a % 256) == 0 ? 0x80 : 0) : 0x80; }

// The paged image store of the opened programmer. False when the device keeps
// no image (after its box).
bool PagedStoreUsable(ProgrammingContext& ctx, Programmer* p) {
  if (!p || p->Traits().pagedImageStore) return true;
  EndOperation(ctx);
  ReportError(ctx, txt::kNoImageStore);
  return false;
}

void Begin(ProgrammingContext& ctx, const Text& status, int progressMax) {
  ctx.Port().SetProgramPageEnabled(false);
  ctx.StartTime = NowSeconds(ctx);
  ctx.Port().SetStatus(1, ctx.T(status));
  ctx.Port().ProgressMax(progressMax);
  ctx.Port().ProgressPosition(0);
  ctx.Port().ProgressVisible(true);
}

void Finish(ProgrammingContext& ctx, bool ok, const Text& success) {
  ctx.Port().ProgressVisible(false);
  ctx.EndTime = NowSeconds(ctx);
  ShowElapsed(ctx);
  if (ok) {
    LogSuccess(ctx, ctx.T(success));
    ctx.Port().Beep();
  }
  ctx.Port().SetProgramPageEnabled(true);
}

// A loop's checkpoint over a programmer's own store: on a stop request the
// device is closed.
bool OwnStopped(ProgrammingContext& ctx) {
  ctx.Port().Pump();
  if (!CancelPoint(ctx)) return false;
  ctx.Active()->Close(MakeTarget(ctx));
  ctx.Port().ProgressVisible(false);
  return true;
}

bool PagedStopped(ProgrammingContext& ctx) {
  ctx.Port().Pump();
  if (!CancelPoint(ctx)) return false;
  EndOperation(ctx);
  ctx.Port().ProgressVisible(false);
  return true;
}

// Erase Image's sequence: 0xFF into every chunk of the store.
enum class StoreBlanked { kDone, kFailed, kStopped };
StoreBlanked BlankOwnStore(ProgrammingContext& ctx, int block, const Text& failure, bool progress) {
  const std::vector<uint8_t> blank(kChunk, 0xFF);
  const uint32_t total = kHidImageBlocks * static_cast<uint32_t>(block);
  for (uint32_t a = 0; a < total; a += kChunk) {
    if (ctx.Active()->WriteImageChunk(a, static_cast<uint8_t>(block - 1), ChunkFlags(a, block), blank.data()) != Status::Ok) {
      Fail(ctx, failure);
      return StoreBlanked::kFailed;
    }
    if (progress) ctx.Port().ProgressPosition(static_cast<int>(a));
    if (OwnStopped(ctx)) return StoreBlanked::kStopped;
  }
  return StoreBlanked::kDone;
}

// A store of 256-byte blocks lets blank packets be left out, but nothing
// says the programmer blanks its store when a new image starts: one that
// keeps it would hand an older image's bytes to every chip it programs.
// So the blank packets inside the image are sent, or the store is erased
// first, whichever moves fewer reports (erasing sends every packet of the
// store, so sending wins unless the image fills it). The log says which.
enum class BlankPackets { kNone, kSend, kEraseFirst };
BlankPackets ChooseBlankPackets(int blankPackets, int storePackets) {
  if (blankPackets == 0) return BlankPackets::kNone;
  return storePackets < blankPackets ? BlankPackets::kEraseFirst : BlankPackets::kSend;
}

void LogCount(ProgrammingContext& ctx, const Text& format, int count) {
  char line[160];
  std::snprintf(line, sizeof line, ctx.T(format), count);
  LogSuccess(ctx, line);
}

}  // namespace

ImageModeView ImageModeFor(const ProgrammingContext& ctx, bool checked) {
  ImageModeView view;
  view.imageControlsVisible = checked;
  if (checked) {
    view.eraseButton = ctx.T(txt::kEraseImageCaption);
    view.startButton = ctx.T(txt::kWriteImageCaption);
    if (ctx.ChineseUi) view.readImage = "读出";
  } else {
    view.eraseButton = ctx.T(txt::kEraseCaption);
    view.startButton = ctx.T(txt::kAutoCaption);
    view.reload = ctx.T(txt::kDataReloadCaption);
  }
  return view;
}

void FillImageHeader(ProgrammingContext& ctx, uint8_t* h, bool hid) {
  const TChipInfoHead& chip = *ctx.CurrentChip;
  const TChipInfo& info = ctx.ChipInfo;
  const AutoBoxes& b = ctx.AutoChecked;
  if (hid) {
    h[29] = static_cast<uint8_t>(ctx.Options.speedPosition | (chip.ChipClass == 1 && chip.SubClass == 1 ? 0x10 : 0));
    Put16(&h[30], info.WD_RESET);
  }
  h[0] = static_cast<uint8_t>(b.EraseBox | b.BlankBox << 1 | b.ProgFlBox << 2 | b.ProgEEBox << 3 | b.VerifyFlBox << 4 |
                              b.VerifyEEBox << 5 | b.ProgramFuseBox << 6 | b.LockBox << 7);
  if (chip.ChipClass == 1) h[1] |= 1;
  else if (chip.ChipClass == 0) h[1] &= static_cast<uint8_t>(~1);
  h[1] &= 1;
  h[14] = 0;
  const uint32_t count = ctx.ImageCountLimited ? static_cast<uint32_t>(ctx.ImageCount) : 0xFFFF;
  Put16(hid ? &h[27] : &h[26], count);
  for (int i = 0; i < info.FuseCount && i < 3; ++i) {
    std::array<uint8_t, 4> instruction = info.FuseWCMD[i];
    instruction[info.FuseWPos & 3] = static_cast<uint8_t>(ctx.FuseWriteValues[i] & info.FuseProgMask[i]);
    std::copy(instruction.begin(), instruction.end(), &h[2 + 4 * i]);
  }
  h[14] = info.FuseCount;
  std::array<uint8_t, 4> lock = info.LockWCMD;
  if (chip.ChipClass == 1) lock[info.LockWPos & 3] &= ctx.LockWriteValue;
  else if (chip.ChipClass == 0) lock[info.LockWPos & 3] |= ctx.LockWriteValue;
  std::copy(lock.begin(), lock.end(), &h[15]);
  h[19] = chip.pagesize ? static_cast<uint8_t>(chip.pagesize - 1) : 0;
  ctx.FlashDataLength = std::min(ctx.FlashDataLength, chip.flashsize);
  ctx.EepromDataLength = std::min<int32_t>(ctx.EepromDataLength, info.EepromSize);
  const uint32_t flash = static_cast<uint32_t>(std::max(ctx.FlashDataLength, 0));
  Put16(&h[20], static_cast<uint32_t>(std::max(ctx.EepromDataLength, 0)));
  if (hid) {
    Put32(&h[22], flash);
    h[26] = 250;
  } else {
    h[22] = static_cast<uint8_t>(flash >> 16);
    Put16(&h[23], flash);
    h[25] = 200;
  }
}

int64_t AppendImageData(ProgrammingContext& ctx, std::vector<uint8_t>& staging, int64_t length, int64_t capacity) {
  const AutoBoxes& b = ctx.AutoChecked;
  if (!b.ProgFlBox || ctx.FlashDataLength <= 0) return length;
  const uint8_t* flash = ctx.FlashBuffer().data();
  int64_t flashLength = ctx.FlashDataLength;
  int64_t from = 0;
  if (flashLength > 0x10000 && capacity == 0x10000) {
    // Only Flash data whose first 64 KiB are blank fit such a store: the
    // upper part is kept. Other data would leave an image whose header
    // promises data it does not hold, so they are refused as too big.
    if (!AllBlank(flash, 0x10000)) return -1;
    ctx.FlashDataLength -= 0x10000;
    flashLength = ctx.FlashDataLength;
    from = 0x10000;
  }
  const int64_t eeprom = b.ProgEEBox ? std::max(ctx.EepromDataLength, 0) : 0;
  if (length + flashLength + eeprom > capacity) return -1;
  std::copy_n(flash + from, flashLength, staging.begin() + length);
  length += flashLength;
  std::copy_n(ctx.EepromBuffer().data(), eeprom, staging.begin() + length);
  return length + eeprom;
}

Result WriteImage(ProgrammingContext& ctx) {
  return OperationFrame::Run(ctx, [&] {
    std::vector<uint8_t> staging(kDeviceBufferSize, 0xFF);
    Status query;
    int code;
    Programmer* p = OpenImageProgrammer(ctx, query, code);
    if (query != Status::NotSupported) {
      uint8_t* header = ctx.HidImageHeader.data();
      FillImageHeader(ctx, header, true);
      std::copy_n(header, kHidImageHeaderSize, staging.begin());
      const int block = OwnImageBlock(ctx, query, code);
      if (!block) return false;
      const int64_t total = AppendImageData(ctx, staging, kHidImageHeaderSize, int64_t{kHidImageBlocks} * block);
      if (total < 0) {
        p->Close(MakeTarget(ctx));
        ReportError(ctx, txt::kImageTooBig);
        return false;
      }
      Begin(ctx, txt::kDownloadingImage, static_cast<int>(total));
      auto blank = [&](uint32_t a) { return block == 256 && AllBlank(&staging[a], 256); };
      int blankPackets = 0;
      for (uint32_t a = 0; a < total; a += kChunk) blankPackets += blank(a);
      const BlankPackets plan = ChooseBlankPackets(blankPackets, kHidImageBlocks * block / kChunk);
      bool ok = true;
      if (plan == BlankPackets::kEraseFirst) {
        const StoreBlanked erased = BlankOwnStore(ctx, block, txt::kUsbWriteImageError, false);
        if (erased == StoreBlanked::kStopped) return false;
        ok = erased == StoreBlanked::kDone;
      }
      for (uint32_t a = 0; ok && a < total; a += kChunk) {
        if (plan == BlankPackets::kEraseFirst && blank(a)) continue;
        if (p->WriteImageChunk(a, static_cast<uint8_t>(block - 1), ChunkFlags(a, block), &staging[a]) != Status::Ok) {
          Fail(ctx, txt::kUsbWriteFlashError);
          ok = false;
          break;
        }
        ctx.Port().ProgressPosition(static_cast<int>(a));
        if (OwnStopped(ctx)) return false;
      }
      p->EndImageDownload();
      p->Close(MakeTarget(ctx));
      if (ok && plan == BlankPackets::kSend) LogCount(ctx, txt::kImageBlankPacketsSent, blankPackets);
      if (ok && plan == BlankPackets::kEraseFirst) LogCount(ctx, txt::kImageStoreErasedFirst, blankPackets);
      Finish(ctx, ok, txt::kImageWriteOk);
      return ok;
    }
    if (!PagedStoreUsable(ctx, p)) return false;
    uint8_t* header = ctx.DriverImageHeader.data();
    FillImageHeader(ctx, header, false);
    std::copy_n(header, kDriverImageHeaderSize, staging.begin());
    const int64_t total = AppendImageData(ctx, staging, kDriverImageHeaderSize, kDriverImageCapacity);
    if (total < 0) {
      EndOperation(ctx);
      ReportError(ctx, txt::kImageTooBig);
      return false;
    }
    Begin(ctx, txt::kDownloadingImage, static_cast<int>(total));
    uint8_t flags = 1;
    for (int64_t a = 0; a < total;) {
      const int n = static_cast<int>(std::min<int64_t>(total - a, kChunk));
      if (a + n >= total) flags |= 2;
      if (PagedWrite(p, &staging[a], kChunk, n, static_cast<int>(a), flags) != Status::Ok) {
        Fail(ctx, txt::kWriteImageDataError);
        ctx.Port().SetProgramPageEnabled(true);
        EndOperation(ctx);
        return false;
      }
      flags = 0;
      a += n;
      ctx.Port().ProgressPosition(static_cast<int>(a));
      if (PagedStopped(ctx)) return false;
    }
    FinishImage(p);
    Finish(ctx, true, txt::kImageWriteOk);
    return true;
  });
}

Result EraseImage(ProgrammingContext& ctx) {
  return OperationFrame::Run(ctx, [&] {
    const std::vector<uint8_t> blank(kChunk, 0xFF);
    Status query;
    int code;
    Programmer* p = OpenImageProgrammer(ctx, query, code);
    if (query != Status::NotSupported) {
      ctx.Port().SetProgramPageEnabled(false);
      const int block = OwnImageBlock(ctx, query, code);
      if (!block) return false;
      const uint32_t total = kHidImageBlocks * static_cast<uint32_t>(block);
      Begin(ctx, txt::kErasingImage, static_cast<int>(total));
      const StoreBlanked erased = BlankOwnStore(ctx, block, txt::kUsbWriteImageError, true);
      if (erased == StoreBlanked::kStopped) return false;
      const bool ok = erased == StoreBlanked::kDone;
      p->Close(MakeTarget(ctx));
      Finish(ctx, ok, txt::kImageEraseOk);
      return ok;
    }
    if (!PagedStoreUsable(ctx, p)) return false;
    Begin(ctx, txt::kErasingImage, kDriverImageCapacity);
    uint8_t flags = 1;
    for (int a = 0; a < kDriverImageCapacity; a += kChunk) {
      if (a + kChunk >= kDriverImageCapacity) flags |= 2;
      if (PagedWrite(p, blank.data(), kChunk, kChunk, a, flags) != Status::Ok) {
        Fail(ctx, txt::kWriteImageError);
        ctx.Port().SetProgramPageEnabled(true);
        EndOperation(ctx);
        return false;
      }
      flags = 0;
      ctx.Port().ProgressPosition(a);
      if (PagedStopped(ctx)) return false;
    }
    FinishImage(p);
    Finish(ctx, true, txt::kImageEraseOk);
    return true;
  });
}

Result ReadImage(ProgrammingContext& ctx) {
  return OperationFrame::Run(ctx, [&] {
    uint8_t* flash = ctx.FlashBuffer().data();
    // The stored lengths against the store, and a programming count set.
    auto refused = [&](int64_t n, int64_t capacity, uint32_t count) {
      if (n > capacity) {
        Fail(ctx, txt::kNoImageData);
      } else if (count != 0 && count != 0xFFFF) {
        Fail(ctx, txt::kImageProtection);
      } else {
        return false;
      }
      ctx.Port().SetProgramPageEnabled(true);
      EndOperation(ctx);
      return true;
    };
    Status query;
    int code;
    Programmer* p = OpenImageProgrammer(ctx, query, code);
    if (query != Status::NotSupported) {
      ctx.Port().SetProgramPageEnabled(false);
      ctx.StartTime = NowSeconds(ctx);
      ctx.Port().SetStatus(1, ctx.T(txt::kLoadingImageHid));
      const int block = OwnImageBlock(ctx, query, code);
      if (!block) return false;
      const int64_t capacity = int64_t{kHidImageBlocks} * block;
      std::fill_n(flash, capacity, uint8_t{0xFF});
      ctx.Port().ProgressVisible(true);
      if (p->ReadImageBlock(0, flash) != Status::Ok) {
        Fail(ctx, txt::kUsbReadImageFirstError);
        EndOperation(ctx);
        return false;
      }
      std::copy_n(flash, kHidImageHeaderSize, ctx.HidImageHeader.begin());
      const uint8_t* h = ctx.HidImageHeader.data();
      const int64_t n = int64_t{Get16(&h[20])} + (Get16(&h[22]) | int64_t{Get16(&h[24])} << 16);
      if (refused(n, capacity, Get16(&h[27]))) return false;
      ctx.Port().ProgressMax(static_cast<int>(n));
      for (int64_t a = kHidImageHeaderSize, at = 0; a < int64_t{kHidImageHeaderSize} + n; a += kChunk, at += kChunk) {
        if (p->ReadImageBlock(static_cast<uint32_t>(a), flash + at) != Status::Ok) {
          Fail(ctx, txt::kUsbReadImageError);
          EndOperation(ctx);
          return false;
        }
        ctx.Port().ProgressPosition(static_cast<int>(a));
        if (OwnStopped(ctx)) return false;
      }
      p->Close(MakeTarget(ctx));
      ctx.Port().SetStatus(1, ctx.T(txt::kReady));
      Finish(ctx, true, txt::kImageReadOkHid);
      return true;
    }
    if (!PagedStoreUsable(ctx, p)) return false;
    ctx.Port().SetProgramPageEnabled(false);
    ctx.StartTime = NowSeconds(ctx);
    ctx.Port().SetStatus(1, ctx.T(txt::kLoadingImageDriver));
    std::fill_n(flash, kDriverImageCapacity, uint8_t{0xFF});
    ctx.Port().ProgressVisible(true);
    auto load = [&](uint8_t* into, int n, int address) {
      if (PagedLoad(p, into, n, address) == Status::Ok) return true;
      Fail(ctx, txt::kReadImageDataError);
      ctx.Port().SetProgramPageEnabled(true);
      EndOperation(ctx);
      return false;
    };
    if (!load(flash, kChunk, 0)) return false;
    std::copy_n(flash, kDriverImageHeaderSize, ctx.DriverImageHeader.begin());
    const uint8_t* h = ctx.DriverImageHeader.data();
    const int64_t n = int64_t{Get16(&h[23])} + Get16(&h[20]);
    if (refused(n, kDriverImageCapacity, Get16(&h[26]))) return false;
    ctx.Port().ProgressMax(static_cast<int>(n));
    for (int64_t done = 0; done < n;) {
      const int piece = static_cast<int>(std::min<int64_t>(n - done, kChunk));
      if (!load(flash + done, piece, static_cast<int>(kDriverImageHeaderSize + done))) return false;
      done += piece;
      ctx.Port().ProgressPosition(static_cast<int>(done));
      if (PagedStopped(ctx)) return false;
    }
    FinishImage(p);
    ctx.Port().SetStatus(1, ctx.T(txt::kReady));
    Finish(ctx, true, txt::kImageReadOkDriver);
    return true;
  });
}

}  // namespace quorvel
