// Where saved files go. A save never truncates the file it replaces: the new
// content goes to a temporary file beside it, is flushed to the disk, and only
// then renamed over the old name. A save that fails on the way leaves the old
// file as it was and removes the temporary one (so does a signal that ends
// the process, see cleanup.h); one left by a killed process is swept at the
// next save of that file. A device or pipe in place of the file is written in
// place.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <memory>
#include <string>

namespace quorvel::files {

// Receives output in large blocks.
class ByteSink {
 public:
  virtual ~ByteSink() = default;
  // False when the bytes could not all be stored.
  virtual bool Put(const char* data, size_t size) = 0;
};

// The few system calls a save makes after it created its temporary file; tests
// replace them to make a save fail midway.
class FileSystem {
 public:
  virtual ~FileSystem() = default;
  virtual ssize_t Write(int fd, const void* data, size_t size);
  virtual int Sync(int fd);
  virtual int Rename(const char* from, const char* to);
  // Whether this process may write the existing file (a read-only file is not
  // replaced behind its owner's back).
  virtual bool MayWrite(const char* path);

  // The real calls.
  static FileSystem& Real();
};

class ReplacingFile final : public ByteSink {
 public:
  explicit ReplacingFile(FileSystem& fs = FileSystem::Real());
  ~ReplacingFile() override;  // removes the temporary file unless committed
  ReplacingFile(const ReplacingFile&) = delete;
  ReplacingFile& operator=(const ReplacingFile&) = delete;

  // Creates the temporary file in the folder of `path`. False when it cannot
  // be created (no such folder, no permission) or `path` is a file this
  // process may not write.
  bool Create(const std::string& path);
  bool Put(const char* data, size_t size) override;
  // Flushes the content to the disk (when it replaces a file) and renames it
  // over `path`. False when any step failed; the file at `path` is then untouched.
  bool Commit();
  // The open file (the temporary one, or the device written in place); -1
  // when none is open.
  int Descriptor() const { return fd_; }
  // The file the content ends up in: `path`, or what it links to.
  const std::string& Target() const { return target_; }

 private:
  void Discard();

  FileSystem& fs_;
  int fd_ = -1;
  bool ok_ = true;
  bool replacing_ = false;  // an existing file is being replaced
  std::string target_, temp_;
};

// Collects formatted output in one large block and hands full blocks to a sink.
class BlockWriter {
 public:
  static constexpr size_t kBlockSize = 256 * 1024;
  static constexpr size_t kMinBlockSize = 4096;
  // `expected`: about how many bytes will be written (a small output gets a
  // small block).
  explicit BlockWriter(ByteSink& sink, size_t expected = kBlockSize);

  // Space for at least `size` more bytes (size <= kMinBlockSize / 2).
  char* Room(size_t size) {
    if (used_ + size > blockSize_) Flush();
    return block_.get() + used_;
  }
  void Advance(size_t size) { used_ += size; }
  void Append(const char* data, size_t size);
  bool Ok() const { return ok_; }
  // Hands the rest to the sink; false when any block could not be stored.
  bool Finish();

 private:
  void Flush();

  ByteSink& sink_;
  size_t blockSize_;
  std::unique_ptr<char[]> block_;
  size_t used_ = 0;
  bool ok_ = true;
};

// Saves through a temporary file: Create, run `write` on the file, Commit.
// Result of a whole save.
enum class SaveOutcome { Saved, CannotCreate, WriteFailed };

template <typename WriteFn>
SaveOutcome SaveReplacing(const std::string& path, FileSystem& fs, WriteFn&& write) {
  ReplacingFile file(fs);
  if (!file.Create(path)) return SaveOutcome::CannotCreate;
  if (!write(static_cast<ByteSink&>(file))) return SaveOutcome::WriteFailed;
  return file.Commit() ? SaveOutcome::Saved : SaveOutcome::WriteFailed;
}

}  // namespace quorvel::files
