/*
 * Orders saves by place numbers: take_place hands out rising numbers under its own mutex, and
 * write skips any place not newer than the last one written.
 */
#include "utils/document_file.hpp"

#include "quillon/platform/files.hpp"

namespace quillon::utils {

DocumentFile::DocumentFile(std::filesystem::path path, Writer writer)
    : path_(std::move(path)), writer_(writer ? std::move(writer) : Writer(platform::files::replace_file)) {}

DocumentFile::Place DocumentFile::take_place() {
  std::lock_guard lock(place_mutex_);
  return ++last_place_;
}

Status DocumentFile::write(Place place, std::string_view text) {
  std::lock_guard lock(write_mutex_);
  if (place <= written_) return {};
  auto written = writer_(path_, text);
  // A failed write leaves written_ as it was, so an older snapshot can still be written after it.
  if (written) written_ = place;
  return written;
}

}  // namespace quillon::utils
