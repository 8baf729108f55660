// The home page inside the real shell: from its frame it asks for this
// machine's description, whether the local container application is installed
// and whether its container runs. The probe page in a second tab tells what
// the home page shows.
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

TEST(LocalNodePage, SaysThatPowerShellIsMissingAboveTheSystemsText) {
  QUILLON_REQUIRE_DISPLAY();
  const test::ScratchDir empty;  // the only directory on PATH: no PowerShell anywhere
  testing::ShellProcess shell(
      {.executable = SHELL_EXE, .identifier = SHELL_ID, .env = {{"PATH", empty.path().string()}}});
  shell.write_app_file("windows.json", testing::frame_layout({"index.html", "probe.html?watch=message"}));
  ASSERT_TRUE(shell.start());

  json::Value shown;
  EXPECT_TRUE(testing::wait_until([&] {
    const auto states = shell.log_tails("probe - page ");
    if (states.empty()) return false;
    shown = json::Value::parse(states.back(), nullptr, false);
    return !shown.is_discarded() && !shown["message"]["lines"].empty();
  })) << shell.app_log();
  const std::string missing =
      "无法启动 PowerShell：查询本地容器是否已安装、启动和退出它都需要 PowerShell，请确认它已安装。";
  EXPECT_EQ(shown["message"]["lines"], json::Value::array({missing, "No such file or directory (os error 2)"}));
  shell.stop();
}

}  // namespace
}  // namespace quillon::plugins::app_manager
