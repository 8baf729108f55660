// The home page inside the real shell: from its frame it asks for this
// machine's description, whether the local container application is installed
// and whether its container runs.
#include <gtest/gtest.h>

#include "../container_client/peer.hpp"
#include "fixtures.hpp"
#include "quillon/support/codec.hpp"
#include "quillon/testing/e2e.hpp"

namespace quillon::plugins::app_manager {
namespace {

using namespace std::chrono_literals;
const std::string kApp = "quillon本地容器";

TEST(LocalNodePage, AsksTheShellAboutThisMachineAndTheLocalContainer) {
  QUILLON_REQUIRE_DISPLAY();
  test::PowerShell powershell;
  powershell.scenario({{"uninstall", {{{"DisplayName", kApp}, {"InstallLocation", "D:\\Q\\App\\"}}}}});
  const std::string socket = "__container_" + codec::md5_hex(kApp).substr(0, 5) + ".named_pipe";
  testing::Peer container(socket, {testing::frame(R"({"error":{"code":0},"payload":{}})"), true, 0ms, 8, 60s});

  testing::ShellProcess shell({.executable = SHELL_EXE, .identifier = SHELL_ID});
  ASSERT_TRUE(shell.start());
  EXPECT_TRUE(testing::wait_until([&] {
    for (const auto& call : powershell.records("PWSH_RECORD")) {
      if (call.dump().find("-eq \\\"" + kApp + "\\\"") != std::string::npos) return true;
    }
    return false;
  })) << "no installed query";
  container.join();
  EXPECT_EQ(container.request(), R"({"type":"get_basic_info","value":{}})");
  EXPECT_TRUE(shell.wait_for_log("Mem: total: ")) << "no agent description";
  shell.stop();
}

}  // namespace
}  // namespace quillon::plugins::app_manager
