// The option parser over arbitrary argument lists (arguments split at NUL).
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "driver/flags.h"
#include "fuzz_check.h"

using sitegauge::fuzz::Check;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  std::vector<std::string> args;
  std::size_t start = 0;
  // The bound is inclusive so that empty arguments survive: empty input gives one empty argument,
  // and "a" followed by NUL gives "a" and "".
  while (start <= input.size()) {
    const std::size_t nul = input.find('\0', start);
    const std::size_t end = nul == std::string_view::npos ? input.size() : nul;
    args.emplace_back(input.substr(start, end - start));
    start = end + 1;
  }
  const auto result = sitegauge::driver::ParseFlags(args);
  if (result.Err) {
    static constexpr std::string_view kPrefixes[] = {
        "flag provided but not defined: -", "bad flag syntax: ", "flag needs an argument: -",
        "invalid value \"", "invalid boolean value \""};
    bool known = false;
    for (auto p : kPrefixes) known = known || result.Err->Message.starts_with(p);
    // The message itself is passed as the detail, so a failure shows the text that matched no
    // prefix.
    Check(known, "an option error has one of the five forms", result.Err->Message);
  } else if (!result.Help) {
    Check(result.Opts.Concurrency >= 1, "a run never gets fewer than one worker");
  }
  // Quoting is checked on the raw arguments whatever the parser made of them, so arbitrary bytes
  // reach it.
  for (const auto& a : args) {
    const std::string q = sitegauge::Quote(a);
    Check(q.size() >= 2 && q.front() == '"' && q.back() == '"', "Quote encloses in quotes", q);
    for (char c : q) {
      // The cast matters where char is signed: bytes from 0x80 up would turn negative and be
      // mistaken for control bytes.
      Check(static_cast<unsigned char>(c) >= 0x20 && c != 0x7F, "Quote leaves no control byte", q);
    }
  }
  return 0;
}
