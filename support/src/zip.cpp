// The archive is read here rather than through Debian's libarchive (3.6.2),
// which decodes bzip2 and zstd entries too but, measured on crafted archives:
// gives the bytes of entry names only after converting them to the locale
// (a name flagged UTF-8 with an invalid byte, or any non-ASCII one under the
// C locale, comes back as no name at all); visits entries in local-header
// order rather than the central directory's; opens LZMA entries, and shows no
// entry's method to refuse them by; takes a central-directory CRC that the
// local header contradicts as a warning; and names a truncated, empty or
// foreign file alike "Unrecognized archive format".
#include "quillon/support/zip.hpp"

#include <bzlib.h>
#include <zlib.h>
#include <zstd.h>

#include <algorithm>
#include <cctype>
#include <string_view>

#include "quillon/support/codec.hpp"

namespace quillon::zip {
namespace {

// Size of each compressed piece read from the archive and of each decoder's output buffer; no
// piece exceeds it, so the casts of piece and buffer lengths to 32-bit counts in the decoders keep
// every value.
constexpr std::size_t kPiece = 64 * 1024;
// Fixed parts of the ZIP records, before any name, extra field or comment; every field offset read
// below, such as +20 for the end record's comment length, lies within these sizes.
constexpr std::size_t kEocdSize = 22;
constexpr std::size_t kEocd64LocatorSize = 20;
constexpr std::size_t kEocd64Size = 56;
constexpr std::size_t kCentralHeaderSize = 46;
constexpr std::size_t kLocalHeaderSize = 30;
constexpr std::uint32_t kEocdSig = 0x06054b50;
constexpr std::uint32_t kEocd64LocatorSig = 0x07064b50;
constexpr std::uint32_t kEocd64Sig = 0x06064b50;
constexpr std::uint32_t kCentralSig = 0x02014b50;
constexpr std::uint32_t kLocalSig = 0x04034b50;
constexpr std::uint16_t kZip64ExtraId = 0x0001;
// General-purpose flag bits; read refuses an entry with either one set.
constexpr std::uint16_t kFlagEncrypted = 0x0001;
constexpr std::uint16_t kFlagStrongEncryption = 0x0040;

using Sink = std::function<Result<void, Error>(std::span<const char>)>;

// Unsupported is for a well-formed archive that uses something this reader refuses (split
// archives, encryption, other methods); malformed data goes through invalid instead.
Error unsupported(std::string_view detail) {
  return {Error::Kind::Unsupported, "unsupported Zip archive: " + std::string(detail)};
}
Error io_text(std::string text) { return {Error::Kind::Io, std::move(text)}; }
// A wrong size and a wrong CRC, including output beyond the announced size, all give this same Io
// error.
Error checksum_error() { return io_text("Invalid checksum"); }

// Fields are little-endian whatever the host order: le16 reads two bytes, le32 four, and le64
// joins two le32 halves, the lower first.
std::uint16_t le16(const unsigned char* p) { return static_cast<std::uint16_t>(p[0] | (p[1] << 8)); }
std::uint32_t le32(const unsigned char* p) {
  return static_cast<std::uint32_t>(p[0]) | static_cast<std::uint32_t>(p[1]) << 8 |
         static_cast<std::uint32_t>(p[2]) << 16 | static_cast<std::uint32_t>(p[3]) << 24;
}
std::uint64_t le64(const unsigned char* p) {
  return static_cast<std::uint64_t>(le32(p)) | static_cast<std::uint64_t>(le32(p + 4)) << 32;
}

// Fills all n bytes or fails. ByteSource::read_at may return fewer, so it is called again from
// where it stopped, and a read of zero bytes before n is reached is taken as a truncated file
// instead of looping forever.
Result<void, Error> read_at(const ByteSource& bytes, std::uint64_t offset, void* buf, std::size_t n) {
  auto* out = static_cast<char*>(buf);
  while (n > 0) {
    auto got = bytes.read_at(offset, out, n);
    if (!got) return fail(io_text(std::move(got).error()));
    if (*got == 0) return fail(io_text("unexpected end of file"));
    out += *got;
    offset += *got;
    n -= *got;
  }
  return {};
}

// The compressed bytes of one entry, handed out in pieces.
class Source {
 public:
  // Reads at most kPiece bytes per call into one buffer that each call reuses, so a returned span
  // is valid only until the next call; the decoders use up a piece entirely before asking for
  // another.
  Source(const ByteSource& bytes, std::uint64_t offset, std::uint64_t size) : bytes_(bytes), offset_(offset), left_(size), buf_(kPiece) {}
  // An empty piece means the entry's compressed data is used up.
  Result<std::span<const char>, Error> next() {
    // Example: with 150 KiB left, calls give pieces of 64, 64 and 22 KiB, then an empty one.
    std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(left_, buf_.size()));
    if (n == 0) return std::span<const char>{};
    if (auto r = read_at(bytes_, offset_, buf_.data(), n); !r) return fail(std::move(r).error());
    offset_ += n;
    left_ -= n;
    return std::span<const char>(buf_.data(), n);
  }

 private:
  // Held by reference, so the ByteSource must outlive this Source.
  const ByteSource& bytes_;
  std::uint64_t offset_, left_;
  std::vector<char> buf_;
};

// Counts and checksums the decoded bytes on their way to the sink; stops a
// stream that grows past the size the directory announced.
class Output {
 public:
  // crc32(0, Z_NULL, 0) is how zlib hands out the starting CRC value.
  Output(const Entry& entry, const Sink& sink) : entry_(entry), sink_(sink), crc_(crc32(0L, Z_NULL, 0)) {}
  Result<void, Error> put(const char* data, std::size_t n) {
    if (n == 0) return {};
    // Checked before counting and before the sink sees anything, so a stream that decodes past the
    // directory's size stops with none of the excess passed on; produced_ never exceeds
    // uncompressed_size, so the subtraction cannot wrap.
    if (n > entry_.uncompressed_size - produced_) return fail(checksum_error());
    produced_ += n;
    for (std::size_t done = 0; done < n;) {
      // zlib's crc32 takes a uInt length, so long spans are fed in steps of at most 1 GiB;
      // example: 3 GiB goes as three calls.
      uInt step = static_cast<uInt>(std::min<std::size_t>(n - done, 1u << 30));
      crc_ = crc32(crc_, reinterpret_cast<const Bytef*>(data + done), step);
      done += step;
    }
    // A sink failure goes back unchanged to the decoder, which returns it at once.
    return sink_(std::span<const char>(data, n));
  }
  Result<void, Error> finish() const {
    // Needed besides put's bound: a stream shorter than announced, or of the right length with
    // altered bytes, is caught only here.
    if (produced_ != entry_.uncompressed_size || crc_ != entry_.crc32) return fail(checksum_error());
    return {};
  }

 private:
  const Entry& entry_;
  const Sink& sink_;
  std::uint64_t produced_ = 0;
  uLong crc_;
};

// Method 0: pieces pass through unchanged, but put's size bound and finish's length and CRC checks
// still apply.
Result<void, Error> decode_stored(Source& src, Output& out) {
  for (;;) {
    auto piece = src.next();
    if (!piece) return fail(std::move(piece).error());
    if (piece->empty()) return {};
    if (auto r = out.put(piece->data(), piece->size()); !r) return r;
  }
}

Result<void, Error> decode_deflate(Source& src, Output& out) {
  z_stream zs{};
  // Negative window bits select raw deflate with no zlib header or trailer, the form ZIP entries
  // hold.
  if (inflateInit2(&zs, -MAX_WBITS) != Z_OK) return fail(io_text("failed to initialise the deflate decoder"));
  // inflateEnd runs on every return, the early error returns included.
  struct End {
    z_stream* zs;
    ~End() { inflateEnd(zs); }
  } end{&zs};
  std::vector<char> buf(kPiece);
  bool input_done = false;
  for (;;) {
    // A new piece is fetched only once the previous one is used up, since Source reuses its
    // buffer; the empty piece sets input_done and leaves avail_in at zero.
    if (zs.avail_in == 0 && !input_done) {
      auto piece = src.next();
      if (!piece) return fail(std::move(piece).error());
      input_done = piece->empty();
      zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(piece->data()));
      zs.avail_in = static_cast<uInt>(piece->size());
    }
    zs.next_out = reinterpret_cast<Bytef*>(buf.data());
    zs.avail_out = static_cast<uInt>(buf.size());
    // When inflate fills the whole output buffer with input left, the next turn calls it again
    // without fetching, because avail_in is still non-zero.
    int rc = inflate(&zs, Z_NO_FLUSH);
    // Output is passed on before rc is judged, so bytes decoded just before a stream end or an
    // error still reach put's size check.
    if (auto r = out.put(buf.data(), buf.size() - zs.avail_out); !r) return r;
    if (rc == Z_STREAM_END) return {};
    // Z_BUF_ERROR means no progress was possible: before the last piece it only asks for more
    // input, after it the stream was cut short.
    if (rc == Z_BUF_ERROR && input_done) return fail(io_text("unexpected end of deflate stream"));
    if (rc != Z_OK && rc != Z_BUF_ERROR) {
      return fail(io_text(std::string("corrupt deflate stream: ") + (zs.msg ? zs.msg : "data error")));
    }
  }
}

Result<void, Error> decode_bzip2(Source& src, Output& out) {
  bz_stream bs{};
  // Arguments 0, 0 ask for no diagnostic output and the normal, not low-memory, decompression
  // mode.
  if (BZ2_bzDecompressInit(&bs, 0, 0) != BZ_OK) return fail(io_text("failed to initialise the bzip2 decoder"));
  struct End {
    bz_stream* bs;
    ~End() { BZ2_bzDecompressEnd(bs); }
  } end{&bs};
  std::vector<char> buf(kPiece);
  bool input_done = false;
  for (;;) {
    if (bs.avail_in == 0 && !input_done) {
      auto piece = src.next();
      if (!piece) return fail(std::move(piece).error());
      input_done = piece->empty();
      bs.next_in = const_cast<char*>(piece->data());
      bs.avail_in = static_cast<unsigned>(piece->size());
    }
    bs.next_out = buf.data();
    bs.avail_out = static_cast<unsigned>(buf.size());
    int rc = BZ2_bzDecompress(&bs);
    // Computed once because it is both forwarded and used in the truncation test below.
    std::size_t produced = buf.size() - bs.avail_out;
    if (auto r = out.put(buf.data(), produced); !r) return r;
    if (rc == BZ_STREAM_END) return {};
    if (rc != BZ_OK) return fail(io_text("corrupt bzip2 stream (error " + std::to_string(rc) + ")"));
    // BZ_OK with no input left and nothing produced means the compressed bytes ended inside the
    // stream; without this test the loop would call the decoder forever.
    if (input_done && bs.avail_in == 0 && produced == 0) return fail(io_text("unexpected end of bzip2 stream"));
  }
}

Result<void, Error> decode_zstd(Source& src, Output& out) {
  ZSTD_DCtx* ctx = ZSTD_createDCtx();
  if (!ctx) return fail(io_text("failed to initialise the zstd decoder"));
  struct Free {
    ZSTD_DCtx* ctx;
    ~Free() { ZSTD_freeDCtx(ctx); }
  } free_ctx{ctx};
  ZSTD_DCtx_reset(ctx, ZSTD_reset_session_only);
  std::vector<char> buf(kPiece);
  std::size_t pending = 0;  // 0 once a frame is complete
  for (;;) {
    auto piece = src.next();
    if (!piece) return fail(std::move(piece).error());
    // Only the end of the compressed bytes ends the outer loop; when a frame completes with input
    // left, the inner loop goes on decoding the following frame from the same piece.
    if (piece->empty()) break;
    ZSTD_inBuffer in{piece->data(), piece->size(), 0};
    // Call again while input is left or a full output buffer may hide more
    // output. A finished frame (0) has nothing left to flush, and a further
    // call would answer with the header size of a next frame.
    for (bool more = true; more;) {
      ZSTD_outBuffer o{buf.data(), buf.size(), 0};
      pending = ZSTD_decompressStream(ctx, &o, &in);
      if (ZSTD_isError(pending)) return fail(io_text(ZSTD_getErrorName(pending)));
      if (auto r = out.put(buf.data(), o.pos); !r) return r;
      more = in.pos < in.size || (pending != 0 && o.pos == o.size);
    }
  }
  // An entry with no compressed bytes leaves pending at 0 and passes here; finish then judges it
  // by the announced size and CRC.
  if (pending != 0) return fail(io_text("unexpected end of zstd stream"));
  return {};
}

// Both slash kinds separate components, so a name written with backslashes is split the same way.
bool is_separator(char c) { return c == '/' || c == '\\'; }

// The path components of an entry name below the target, or an error when the
// name could reach outside it.
Result<std::vector<std::string>, Error> safe_components(std::string_view name) {
  auto refuse = [&] { return fail(invalid("Invalid file path: " + shown(name))); };
  // Refuses names that are empty, start at a root with a slash or backslash, or hold a NUL byte.
  if (name.empty() || is_separator(name.front()) || name.find('\0') != std::string_view::npos) return refuse();
  // A letter and a colon is a Windows drive prefix such as C: or c:app, which points outside the
  // target even without a separator.
  if (name.size() >= 2 && name[1] == ':' && ((name[0] >= 'a' && name[0] <= 'z') || (name[0] >= 'A' && name[0] <= 'Z'))) return refuse();
  std::vector<std::string> parts;
  std::size_t start = 0;
  // The condition is <= so the text after the last separator is taken too, even when empty;
  // example: "a//./b/" gives a, empty, ., b and a final empty part, of which only a and b are
  // kept.
  while (start <= name.size()) {
    std::size_t end = start;
    while (end < name.size() && !is_separator(name[end])) ++end;
    std::string_view part = name.substr(start, end - start);
    // ".." is refused anywhere, even where the earlier components would keep the path inside, as
    // in a/../b.
    if (part == "..") return refuse();
    if (!part.empty() && part != ".") parts.emplace_back(part);
    start = end + 1;
  }
  return parts;
}

}  // namespace

// size is taken once in open; every offset check in open and read compares against it.
struct Archive::Impl {
  std::unique_ptr<ByteSource> bytes;
  std::uint64_t size = 0;
  std::vector<Entry> entries;
};

Archive::Archive(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
Archive::Archive(Archive&&) noexcept = default;
Archive& Archive::operator=(Archive&&) noexcept = default;
Archive::~Archive() = default;

const std::vector<Entry>& Archive::entries() const { return impl_->entries; }

namespace {

struct Directory {
  // count, size and offset come from the end record, or from the zip64 record when one is present.
  std::uint64_t count = 0, size = 0, offset = 0;  // offset as recorded in the archive
  std::uint64_t end = 0;                          // where the directory must end in the file
};

// Finds the end-of-central-directory record, searching back over a comment.
Result<std::uint64_t, Error> find_eocd(const ByteSource& bytes, std::uint64_t file_size, std::vector<unsigned char>& tail) {
  if (file_size < kEocdSize) return fail(invalid("Could not find central directory end"));
  // The end record is 22 bytes plus a comment of at most 0xFFFF bytes, so it must begin within
  // this many bytes of the end; smaller files are read whole.
  std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(file_size, kEocdSize + 0xFFFF));
  tail.resize(n);
  if (auto r = read_at(bytes, file_size - n, tail.data(), n); !r) return fail(std::move(r).error());
  // First a record whose comment ends the file exactly, then one followed by extra bytes.
  for (bool exact : {true, false}) {
    // Scans backwards from the last position where a 22-byte record fits, so within each pass the
    // match nearest the end wins; pos-- > 0 visits positions down to 0 without wrapping. Example:
    // n = 100 visits 78 down to 0.
    for (std::size_t pos = n - kEocdSize + 1; pos-- > 0;) {
      if (le32(&tail[pos]) != kEocdSig) continue;
      // Offset 20 holds the comment length; the first pass accepts the record only if its comment
      // reaches the end of the tail exactly, the second if it ends anywhere within it.
      std::size_t end = pos + kEocdSize + le16(&tail[pos + 20]);
      // Turns the position within tail into an absolute file position.
      if (exact ? end == n : end <= n) return file_size - n + pos;
    }
  }
  return fail(invalid("Could not find central directory end"));
}

Result<Directory, Error> read_directory_location(const ByteSource& bytes, std::uint64_t file_size) {
  std::vector<unsigned char> tail;
  auto eocd_pos = find_eocd(bytes, file_size, tail);
  if (!eocd_pos) return fail(std::move(eocd_pos).error());
  // The tail ends at file_size, so the record lies file_size - eocd_pos bytes before the tail's
  // end.
  const unsigned char* e = &tail[tail.size() - (file_size - *eocd_pos)];
  Directory dir;
  // The disk numbers and this disk's entry count are kept so that split archives can be refused
  // after any zip64 values replace them.
  std::uint32_t disk = le16(e + 4), cd_disk = le16(e + 6);
  std::uint64_t disk_entries = le16(e + 8);
  dir.count = le16(e + 10);
  dir.size = le32(e + 12);
  dir.offset = le32(e + 16);
  // Without a zip64 record the directory must end right where the end record begins.
  dir.end = *eocd_pos;

  // A zip64 locator, when present, fills the 20 bytes just before the end record.
  if (*eocd_pos >= kEocd64LocatorSize) {
    unsigned char loc[kEocd64LocatorSize];
    if (auto r = read_at(bytes, *eocd_pos - kEocd64LocatorSize, loc, sizeof loc); !r) return fail(std::move(r).error());
    if (le32(loc) == kEocd64LocatorSig) {
      // The locator gives the disk holding the zip64 record and the total number of disks;
      // anything other than disk 0 of at most one disk is a split archive.
      if (le32(loc + 4) != 0 || le32(loc + 16) > 1) return fail(unsupported("Support for multi-disk files is not implemented"));
      std::uint64_t locator_pos = *eocd_pos - kEocd64LocatorSize;
      if (locator_pos < kEocd64Size) return fail(invalid("Invalid zip64 end of central directory"));
      unsigned char rec[kEocd64Size];
      // The record normally sits right before its locator; the recorded
      // offset is off by the size of any bytes put in front of the archive.
      std::uint64_t rec_pos = le64(loc + 8);
      bool found = false;
      for (std::uint64_t pos : {rec_pos, locator_pos - kEocd64Size}) {
        // Each candidate must leave room for the whole 56-byte record before the locator; a
        // recorded offset beyond that is skipped and the position right before the locator is
        // tried.
        if (pos > locator_pos - kEocd64Size) continue;
        if (auto r = read_at(bytes, pos, rec, sizeof rec); !r) return fail(std::move(r).error());
        if (le32(rec) == kEocd64Sig) {
          rec_pos = pos;
          found = true;
          break;
        }
      }
      if (!found) return fail(invalid("Invalid zip64 end of central directory"));
      // The end record keeps each value that fits it, or the mark that the
      // zip64 record holds it.
      const std::uint64_t count = le64(rec + 32), size = le64(rec + 40), offset = le64(rec + 48);
      // Example: an end-record count of 0xFFFF accepts any zip64 count, while a count of 5 must be
      // 5 there too.
      if ((dir.count != 0xFFFF && dir.count != count) || (dir.size != 0xFFFFFFFF && dir.size != size) ||
          (dir.offset != 0xFFFFFFFF && dir.offset != offset)) {
        return fail(invalid("The end of central directory and its zip64 record disagree"));
      }
      disk = le32(rec + 16);
      cd_disk = le32(rec + 20);
      disk_entries = le64(rec + 24);
      dir.count = count;
      dir.size = size;
      dir.offset = offset;
      // The directory must then end where the zip64 record begins, not at the end record.
      dir.end = rec_pos;
    }
  }
  if (disk != 0 || cd_disk != 0 || disk_entries != dir.count) {
    return fail(unsupported("Support for multi-disk files is not implemented"));
  }
  // The directory has to lie wholly before its end, which also keeps start = end - size in open
  // from wrapping.
  if (dir.size > dir.end) return fail(invalid("Invalid central directory size or offset"));
  // Each central header takes at least 46 bytes, so a forged count cannot make open reserve more
  // entries than the directory could hold; example: 460 bytes allow at most 10.
  if (dir.count > dir.size / kCentralHeaderSize) return fail(invalid("Number of entries does not fit the central directory"));
  return dir;
}

// Sizes and offset that the directory entry marks as kept in the zip64 extra field.
Result<void, Error> apply_zip64_extra(std::span<const unsigned char> extra, Entry& entry, bool need_usize,
                                      bool need_csize, bool need_offset) {
  // Walks the extra field as records of a 16-bit id, a 16-bit length and that many bytes; a record
  // whose length overruns the field ends the walk.
  while (extra.size() >= 4) {
    std::uint16_t id = le16(extra.data()), len = le16(extra.data() + 2);
    if (len > extra.size() - 4) break;
    if (id == kZip64ExtraId) {
      auto field = extra.subspan(4, len);
      // The zip64 field holds only the values the header marks with 0xFFFFFFFF, 8 bytes each, in
      // the fixed order uncompressed size, compressed size, offset; example: when only the offset
      // is marked, the first 8 bytes are the offset.
      auto take = [&](std::uint64_t& v) {
        if (field.size() < 8) return false;
        v = le64(field.data());
        field = field.subspan(8);
        return true;
      };
      if ((need_usize && !take(entry.uncompressed_size)) || (need_csize && !take(entry.compressed_size)) ||
          (need_offset && !take(entry.local_header_offset))) {
        return fail(invalid("Invalid zip64 extra field"));
      }
      // Only the first zip64 record is used.
      return {};
    }
    extra = extra.subspan(4 + len);
  }
  if (need_usize || need_csize || need_offset) return fail(invalid("Missing zip64 extra field"));
  return {};
}

}  // namespace

Result<Archive, Error> Archive::open(std::unique_ptr<ByteSource> bytes) {
  auto impl = std::make_unique<Impl>();
  // Read before the pointer is moved into impl.
  impl->size = bytes->size();
  impl->bytes = std::move(bytes);

  auto dir = read_directory_location(*impl->bytes, impl->size);
  if (!dir) return fail(std::move(dir).error());
  // Bytes in front of the archive (a self-extracting stub) shift every offset.
  std::uint64_t start = dir->end - dir->size;
  // Example: a 100-byte stub, a recorded offset of 1000 and a 200-byte directory ending at 1300
  // give start 1100 and shift 100.
  if (start < dir->offset) return fail(invalid("Invalid central directory size or offset"));
  std::uint64_t shift = start - dir->offset;

  // Read in one piece; the checks above keep dir->size within the file.
  std::vector<unsigned char> cd(static_cast<std::size_t>(dir->size));
  if (auto r = read_at(*impl->bytes, start, cd.data(), cd.size()); !r) return fail(std::move(r).error());
  impl->entries.reserve(static_cast<std::size_t>(dir->count));
  std::size_t pos = 0;
  for (std::uint64_t i = 0; i < dir->count; ++i) {
    // Checked for each entry because the count comes from the end record and the headers may run
    // out first.
    if (cd.size() - pos < kCentralHeaderSize || le32(&cd[pos]) != kCentralSig) {
      return fail(invalid("Invalid Central Directory header"));
    }
    const unsigned char* h = &cd[pos];
    std::size_t name_len = le16(h + 28), extra_len = le16(h + 30), comment_len = le16(h + 32);
    // Cannot wrap: the previous check left at least 46 bytes after pos.
    if (cd.size() - pos - kCentralHeaderSize < name_len + extra_len + comment_len) {
      return fail(invalid("Invalid Central Directory header"));
    }
    Entry entry;
    entry.flags = le16(h + 8);
    entry.method = le16(h + 10);
    entry.crc32 = le32(h + 16);
    entry.compressed_size = le32(h + 20);
    entry.uncompressed_size = le32(h + 24);
    // Any of these 32-bit values may be the 0xFFFFFFFF mark, which apply_zip64_extra then
    // replaces.
    entry.local_header_offset = le32(h + 42);
    // The name bytes are kept as stored, undecoded; entry_path checks them separately.
    entry.raw_name.assign(reinterpret_cast<const char*>(h + kCentralHeaderSize), name_len);
    auto extra = std::span<const unsigned char>(h + kCentralHeaderSize + name_len, extra_len);
    if (auto r = apply_zip64_extra(extra, entry, entry.uncompressed_size == 0xFFFFFFFF,
                                   entry.compressed_size == 0xFFFFFFFF, entry.local_header_offset == 0xFFFFFFFF);
        !r) {
      return fail(std::move(r).error());
    }
    // A local header must lie before the directory's recorded start; the offset is then moved by
    // the stub size so read can use it as a file position.
    if (entry.local_header_offset > start - shift) return fail(invalid("Invalid local header offset"));
    entry.local_header_offset += shift;
    impl->entries.push_back(std::move(entry));
    pos += kCentralHeaderSize + name_len + extra_len + comment_len;
  }
  // An end record that counts fewer entries than the directory holds would
  // leave the rest out of the extraction unnoticed.
  if (pos != cd.size()) return fail(invalid("Number of entries does not match the central directory"));
  return Archive(std::move(impl));
}

Result<void, Error> Archive::read(std::size_t index, const Sink& sink) const {
  if (index >= impl_->entries.size()) return fail(Error{Error::Kind::FileNotFound, "specified file not found in archive"});
  const Entry& entry = impl_->entries[index];
  if (entry.flags & (kFlagEncrypted | kFlagStrongEncryption)) return fail(unsupported("Encrypted files are not supported"));
  // Accepts 0 stored, 8 deflate, 12 bzip2 and 93 zstd, the methods of the switch below, whose
  // default branch is zstd.
  if (entry.method != 0 && entry.method != 8 && entry.method != 12 && entry.method != 93) {
    return fail(unsupported("Compression method not supported"));
  }
  unsigned char local[kLocalHeaderSize];
  // Ordered to avoid overflow: the offset is compared with the size first, then the bytes
  // remaining after it.
  if (entry.local_header_offset > impl_->size || impl_->size - entry.local_header_offset < kLocalHeaderSize) {
    return fail(invalid("Invalid local file header"));
  }
  if (auto r = read_at(*impl_->bytes, entry.local_header_offset, local, sizeof local); !r) return r;
  if (le32(local) != kLocalSig) return fail(invalid("Invalid local file header"));
  // The data start uses the local header's own name and extra lengths at offsets 26 and 28, which
  // may differ from the directory's.
  std::uint64_t data = entry.local_header_offset + kLocalHeaderSize + le16(local + 26) + le16(local + 28);
  if (data > impl_->size || impl_->size - data < entry.compressed_size) {
    return fail(invalid("Entry data extends beyond the end of the file"));
  }

  Source src(*impl_->bytes, data, entry.compressed_size);
  Output out(entry, sink);
  Result<void, Error> decoded;
  switch (entry.method) {
    case 0: decoded = decode_stored(src, out); break;
    case 8: decoded = decode_deflate(src, out); break;
    case 12: decoded = decode_bzip2(src, out); break;
    default: decoded = decode_zstd(src, out); break;
  }
  // finish runs only after the decoder succeeds; a decoder error is returned as it is.
  if (!decoded) return decoded;
  return out.finish();
}

Error invalid(std::string_view detail) { return {Error::Kind::Invalid, "invalid Zip archive: " + std::string(detail)}; }

// NUL bytes become a backslash and a zero so a message shows where the name held one; every other
// byte is copied.
std::string shown(std::string_view name) {
  std::string s;
  for (char c : name) {
    if (c == '\0')
      s += "\\0";
    else
      s += c;
  }
  return s;
}

Result<EntryPath, Error> entry_path(std::string_view name) {
  std::string utf8_error;
  // UTF-8 is checked first, so an undecodable name is reported as NameNotUtf8 and not as an
  // invalid path.
  if (!codec::valid_utf8(name, &utf8_error)) return fail(Error{Error::Kind::NameNotUtf8, utf8_error});
  auto parts = safe_components(name);
  if (!parts) return fail(std::move(parts).error());
  // name.back() is reached only after safe_components has refused an empty name; a trailing slash
  // or backslash marks a directory.
  const bool is_dir = is_separator(name.back());
  // Example: "." reduces to no parts and is refused, while "./" is the target directory itself.
  if (parts->empty() && !is_dir) return fail(invalid("Invalid file path: " + shown(name)));
  return EntryPath{std::move(*parts), is_dir};
}

}  // namespace quillon::zip
