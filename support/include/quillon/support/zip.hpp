#pragma once
// ZIP archives: central directory reading and streamed decoding of stored,
// deflate, bzip2 and zstd entries, with CRC-32 checks; and one extraction
// routine shared by application installation and self-update.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <span>
#include <string>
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

class Archive {
 public:
  static Result<Archive, Error> open(const std::filesystem::path& path);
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

// Unpacks every entry, in central-directory order, into `target`. Refuses
// (Invalid, naming the entry) absolute names, drive or UNC prefixes, NUL, ".."
// components ('/' and '\\' both separate) and an entry that would overwrite
// `archive_path` itself; never creates symlinks. A name ending in '/' or '\\'
// is a directory. Names must be UTF-8 (NameNotUtf8).
Result<void, Error> extract(const std::filesystem::path& archive_path, const std::filesystem::path& target);

}  // namespace quillon::zip
