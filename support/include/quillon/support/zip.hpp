#pragma once
// ZIP archives: central directory reading and streamed decoding of stored,
// deflate, bzip2 and zstd entries, with CRC-32 checks, over any byte source;
// and the checks on entry names that extraction into a directory relies on.
#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "quillon/support/result.hpp"

namespace quillon::zip {

struct Error {
  enum class Kind {
    Io,           // message: the I/O error's text
    Invalid,      // message starts "invalid Zip archive: "
    Unsupported,  // message starts "unsupported Zip archive: "
    FileNotFound, // "specified file not found in archive"
    NameNotUtf8,  // message: the UTF-8 decoder's text (see codec::valid_utf8)
  };
  Kind kind;
  std::string message;
};

struct Entry {
  std::string raw_name;  // bytes as stored
  std::uint16_t flags = 0;  // general-purpose bits (bit 0: encrypted)
  std::uint16_t method = 0;
  std::uint64_t compressed_size = 0, uncompressed_size = 0;
  std::uint32_t crc32 = 0;
  std::uint64_t local_header_offset = 0;
};

// Random access to the bytes of an archive.
class ByteSource {
 public:
  virtual ~ByteSource() = default;
  virtual std::uint64_t size() const = 0;
  // Reads up to `n` bytes at `offset` into `buf`: how many were read, 0 at
  // the end; the error is the I/O error's text.
  virtual Result<std::size_t> read_at(std::uint64_t offset, char* buf, std::size_t n) const = 0;
};

class Archive {
 public:
  static Result<Archive, Error> open(std::unique_ptr<ByteSource> bytes);
  Archive(Archive&&) noexcept;
  Archive& operator=(Archive&&) noexcept;
  ~Archive();
  const std::vector<Entry>& entries() const;
  // Streams the decompressed bytes of entry `index` to `sink` in pieces; the
  // CRC-32 and the size are checked at the end.
  Result<void, Error> read(std::size_t index,
                           const std::function<Result<void, Error>(std::span<const char>)>& sink) const;

 private:
  struct Impl;
  explicit Archive(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

// Where an entry goes below an extraction target: its path components, and
// whether it names a directory (a name ending in '/' or '\\'). Refuses
// (Invalid, naming the entry) absolute names, drive or UNC prefixes, NUL and
// ".." components ('/' and '\\' both separate), and a file name without
// components. Names must be UTF-8 (NameNotUtf8).
struct EntryPath {
  std::vector<std::string> parts;
  bool is_dir = false;
};
Result<EntryPath, Error> entry_path(std::string_view raw_name);

// An Invalid error: "invalid Zip archive: " + `detail`.
Error invalid(std::string_view detail);
// An entry name as it may appear in a message (NUL shown as "\\0").
std::string shown(std::string_view name);

}  // namespace quillon::zip
