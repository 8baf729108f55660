#pragma once
// ZIP archives on disk; one extraction routine shared by application
// installation and self-update.
#include <filesystem>

#include "quillon/support/result.hpp"
#include "quillon/support/zip.hpp"

namespace quillon::platform {

// The archive in the file at `path` (Io: the error of opening it).
Result<zip::Archive, zip::Error> open_archive(const std::filesystem::path& path);

// Unpacks every entry, in central-directory order, into `target`. Refuses
// what zip::entry_path refuses and an entry that would overwrite
// `archive_path` itself (Invalid, naming the entry); never creates symlinks
// nor writes through one.
Result<void, zip::Error> extract_archive(const std::filesystem::path& archive_path,
                                         const std::filesystem::path& target);

}  // namespace quillon::platform
