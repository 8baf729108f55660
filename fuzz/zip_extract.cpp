// An application or update package: the archive is read entry by entry and
// unpacked into a fresh directory. Nothing may appear outside that directory,
// no link may be created and the archive itself must stay as it was, even when
// it lies inside the target.
#include <fstream>
#include <iterator>

#include "common.hpp"
#include "quillon/platform/archive.hpp"

using namespace quillon;
namespace fs = std::filesystem;

namespace {

bool holds_only(const fs::path& dir, const fs::path& child) {
  std::size_t count = 0;
  for (const auto& entry : fs::directory_iterator(dir)) {
    if (entry.path() != child) return false;
    ++count;
  }
  return count == 1;
}

std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

void read_every_entry(const fs::path& path) {
  auto archive = platform::open_archive(path);
  if (!archive) return;
  for (std::size_t i = 0; i < archive->entries().size(); ++i) {
    std::uint64_t total = 0;
    const auto read = archive->read(i, [&](std::span<const char> bytes) -> Result<void, zip::Error> {
      total += bytes.size();
      return {};
    });
    if (read) FUZZ_CHECK(total == archive->entries()[i].uncompressed_size);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view bytes = fuzz::text_of(data, size);
  const fs::path root = fuzz::scratch_dir() / "zip";
  const fs::path target = root / "a" / "b" / "target";
  const fs::path archive = target / "package.zip";
  fs::remove_all(root);
  fs::create_directories(target);
  std::ofstream(archive, std::ios::binary).write(bytes.data(), static_cast<std::streamsize>(bytes.size()));

  read_every_entry(archive);
  (void)platform::extract_archive(archive, target);

  FUZZ_CHECK(holds_only(root, root / "a"));
  FUZZ_CHECK(holds_only(root / "a", root / "a" / "b"));
  FUZZ_CHECK(holds_only(root / "a" / "b", target));
  for (const auto& entry : fs::recursive_directory_iterator(target)) {
    FUZZ_CHECK(!entry.is_symlink());
    FUZZ_CHECK(entry.is_regular_file() || entry.is_directory());
  }
  FUZZ_CHECK(read_file(archive) == bytes);
  return 0;
}
