// Arguments quoted for a Windows command line must come back unchanged when
// the command line is split by the system's rules (CommandLineToArgvW and the
// C runtime agree on everything the quoting produces). NUL bytes separate the
// arguments of one input; a command line cannot carry a NUL.
#include <vector>

#include "common.hpp"
#include "quillon/platform/process.hpp"

namespace {

bool is_blank(char c) { return c == ' ' || c == '\t'; }

// The arguments after the program name. The program name ends at the first
// blank, or at the closing quote when it starts with one, without escapes.
std::vector<std::string> split_command_line(std::string_view line) {
  std::size_t i = 0;
  if (!line.empty() && line[0] == '"') {
    i = line.find('"', 1);
    i = i == std::string_view::npos ? line.size() : i + 1;
  } else {
    while (i < line.size() && !is_blank(line[i])) ++i;
  }

  std::vector<std::string> args;
  for (;;) {
    while (i < line.size() && is_blank(line[i])) ++i;
    if (i == line.size()) return args;
    std::string arg;
    bool quoted = false;
    while (i < line.size() && (quoted || !is_blank(line[i]))) {
      std::size_t backslashes = 0;
      while (i < line.size() && line[i] == '\\') ++backslashes, ++i;
      if (i < line.size() && line[i] == '"') {
        // 2n backslashes + quote: n backslashes and a quoting change;
        // 2n + 1: n backslashes and a literal quote.
        arg.append(backslashes / 2, '\\');
        if (backslashes % 2 == 1) {
          arg += '"';
        } else if (quoted && i + 1 < line.size() && line[i + 1] == '"') {
          arg += '"';  // "" inside quotes: a literal quote
          ++i;
        } else {
          quoted = !quoted;
        }
        ++i;
        continue;
      }
      arg.append(backslashes, '\\');
      if (i < line.size() && (quoted || !is_blank(line[i]))) arg += line[i++];
    }
    args.push_back(std::move(arg));
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view rest = quillon::fuzz::text_of(data, size);
  std::vector<std::string> args;
  std::string line = "program.exe";
  do {
    args.emplace_back(quillon::fuzz::take_until_nul(rest));
    line += ' ';
    line += quillon::platform::quote_windows_argument(args.back());
  } while (!rest.empty());
  FUZZ_CHECK(split_command_line(line) == args);
  return 0;
}
