// Runs the installation step on a copy of a package directory, as the update
// task does after unpacking, in a process of its own so that the executable's
// name is known: it exits with 0 when an installer was started. Otherwise it
// prints the error's display text and exits with 3.
//
// Usage: install_probe PACKAGE_DIR ELEVATED(0|1)
// Prints the temporary directory that receives the copy on its first line.
#include <filesystem>
#include <iostream>
#include <optional>
#include <string>

#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/io_context.hpp>

#include "quillon/framework/testing.hpp"
#include "quillon/platform/paths.hpp"
#include "updater/install.hpp"

int main(int argc, char** argv) {
  if (argc != 3) return 2;
  quillon::framework::testing::TestApp t;
  auto directory = quillon::platform::files::TempDir::create(quillon::platform::temp_dir(), "install_probe_");
  if (!directory) return 2;
  std::filesystem::copy(argv[1], directory->path(), std::filesystem::copy_options::recursive);
  std::cout << directory->path().string() << std::endl;
  asio::io_context io;
  std::optional<quillon::updater::UpdaterResult<quillon::updater::Installer>> installed;
  asio::co_spawn(
      io,
      [&]() -> asio::awaitable<void> {
        installed = co_await quillon::updater::install_update_package(t.app(), std::move(directory).value(),
                                                                      std::string(argv[2]) == "1");
      },
      asio::detached);
  io.run();
  if (*installed) return 0;  // a lone download: the installer is its own
  std::cout << installed->error().display() << std::endl;
  return 3;
}
