#include <gtest/gtest.h>

#include <random>

#include "quillon/platform/process.hpp"

using quillon::platform::quote_windows_argument;

namespace {

// Splits the arguments of a Windows command line the way the system's
// parser does (after the program name): blanks separate outside quotes;
// 2n backslashes before a quote give n and the quote toggles quoting;
// 2n+1 give n and a literal quote; other backslashes are literal; a doubled
// quote inside quotes is a literal quote.
std::vector<std::string> split_command_line(const std::string& line) {
  std::vector<std::string> args;
  std::size_t i = 0;
  const std::size_t n = line.size();
  for (;;) {
    while (i < n && (line[i] == ' ' || line[i] == '\t')) ++i;
    if (i == n) return args;
    std::string arg;
    bool quoted = false;
    while (i < n) {
      const char c = line[i];
      if (!quoted && (c == ' ' || c == '\t')) break;
      if (c == '\\') {
        std::size_t count = 0;
        while (i < n && line[i] == '\\') {
          ++count;
          ++i;
        }
        if (i < n && line[i] == '"') {
          arg.append(count / 2, '\\');
          if (count % 2 == 1) {
            arg.push_back('"');
            ++i;
          }
        } else {
          arg.append(count, '\\');
        }
        continue;
      }
      if (c == '"') {
        if (quoted && i + 1 < n && line[i + 1] == '"') {
          arg.push_back('"');
          i += 2;
          continue;
        }
        quoted = !quoted;
        ++i;
        continue;
      }
      arg.push_back(c);
      ++i;
    }
    args.push_back(arg);
  }
}

std::string join_quoted(const std::vector<std::string>& args) {
  std::string line;
  for (const auto& a : args) {
    if (!line.empty()) line.push_back(' ');
    line += quote_windows_argument(a);
  }
  return line;
}

}  // namespace

TEST(QuoteWindowsArgument, KnownForms) {
  const struct {
    const char* in;
    const char* out;
  } cases[] = {
      {"plain", "plain"},
      {"", "\"\""},
      {"two words", "\"two words\""},
      {"tab\there", "\"tab\there\""},
      {"say \"hi\"", "\"say \\\"hi\\\"\""},
      {"a\"b", "a\\\"b"},
      {"C:\\Program Files\\", "\"C:\\Program Files\\\\\""},
      {"C:\\dir\\", "C:\\dir\\"},
      {"back\\\\\"quote", "back\\\\\\\\\\\"quote"},
      {"-NoProfile", "-NoProfile"},
      {"$env:SYSTEMROOT\\System32\\msiexec.exe", "$env:SYSTEMROOT\\System32\\msiexec.exe"},
  };
  for (const auto& c : cases) EXPECT_EQ(quote_windows_argument(c.in), c.out) << c.in;
}

TEST(QuoteWindowsArgument, ParserGetsBackEveryArgument) {
  std::mt19937 rng(2024);
  const std::string alphabet = "ab \t\\\"\\\"x'$`\xE4\xB8\xAD";
  for (int round = 0; round < 5000; ++round) {
    std::vector<std::string> args(1 + rng() % 4);
    for (auto& a : args) {
      const std::size_t len = rng() % 9;
      for (std::size_t k = 0; k < len; ++k) a.push_back(alphabet[rng() % alphabet.size()]);
    }
    const std::string line = join_quoted(args);
    ASSERT_EQ(split_command_line(line), args) << line;
  }
}
