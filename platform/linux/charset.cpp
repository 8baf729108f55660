#include "quillon/platform/charset.hpp"

#include <iconv.h>

#include <array>
#include <cerrno>
#include <memory>
#include <type_traits>
#include <utility>

namespace quillon::platform {
namespace {

constexpr std::string_view kReplacement = "\xEF\xBF\xBD";

// The C library's converter where its name differs from the standard's. GBK
// bytes decode as gb18030, its superset, as the standard decodes them.
std::string_view iconv_name(std::string_view encoding) {
  static constexpr std::pair<std::string_view, std::string_view> kNames[] = {
      {"ISO-8859-8-I", "ISO-8859-8"}, {"x-mac-cyrillic", "MAC-CYRILLIC"}, {"GBK", "GB18030"},
      {"Big5", "BIG5-HKSCS"},         {"Shift_JIS", "CP932"},             {"EUC-KR", "CP949"},
  };
  for (const auto& [standard, c_library] : kNames) {
    if (encoding == standard) return c_library;
  }
  return encoding;
}

struct IconvClose {
  void operator()(iconv_t cd) const { iconv_close(cd); }
};
using Converter = std::unique_ptr<std::remove_pointer_t<iconv_t>, IconvClose>;

}  // namespace

std::optional<std::string> decode_legacy(std::string_view bytes, std::string_view encoding) {
  const std::string from(iconv_name(encoding));
  const iconv_t opened = iconv_open("UTF-8", from.c_str());
  if (opened == reinterpret_cast<iconv_t>(-1)) return std::nullopt;
  const Converter cd(opened);
  // The windows-* code pages give their unassigned bytes 0x80..0x9F the C1
  // control of the same number, where the C library refuses them.
  const bool c1_controls = encoding.starts_with("windows-");
  std::string out;
  out.reserve(bytes.size());
  std::array<char, 4096> buf;
  // One call of the converter, its output appended: 0 or the error number.
  auto convert = [&](char** in, std::size_t* in_left) {
    char* dst = buf.data();
    std::size_t dst_left = buf.size();
    const std::size_t r = iconv(cd.get(), in, in_left, &dst, &dst_left);
    const int error = r == static_cast<std::size_t>(-1) ? errno : 0;
    out.append(buf.data(), static_cast<std::size_t>(dst - buf.data()));
    return error;
  };
  char* in = const_cast<char*>(bytes.data());
  std::size_t in_left = bytes.size();
  while (in_left > 0) {
    const int error = convert(&in, &in_left);
    if (error == 0 || error == E2BIG) continue;
    if (error == EINVAL) {  // cut short at the end
      out += kReplacement;
      break;
    }
    const auto byte = static_cast<unsigned char>(*in);  // EILSEQ: skip the offending byte
    if (c1_controls && byte >= 0x80 && byte < 0xA0) {
      out += '\xC2';
      out += static_cast<char>(byte);
    } else {
      out += kReplacement;
    }
    ++in;
    --in_left;
  }
  // A stateful converter may still hold the last character back.
  while (convert(nullptr, nullptr) == E2BIG) {
  }
  return out;
}

}  // namespace quillon::platform
