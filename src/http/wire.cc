/*
 * Turns a parsed URL into the host name, authority and request-target a request carries. AsciiHost
 * lets bracketed literals and ASCII names through and hands the rest to libidn2; that conversion
 * is the one step that reports failure, through WireHost.Err with an empty Name. RequestTarget
 * sends path and query through the same escaping routine, driven by a table built at compile time.
 */
#include "http/wire.h"

#include <idn2.h>

#include <array>
#include <cstdlib>
#include <memory>

#include "common/strings.h"
#include "http/messages.h"

namespace sitegauge::http {
namespace {

struct FreeDeleter {
  void operator()(char* p) const { std::free(p); }
};

bool isAscii(std::string_view s) {
  for (unsigned char c : s) {
    if (c >= 0x80) return false;
  }
  return true;
}

// The bytes that stand unescaped in a request-target (RFC 9112 section 3.2,
// RFC 3986 pchar plus "/" and "?"): unreserved, sub-delims, ":" and "@".
constexpr std::array<bool, 256> makeTargetBytes() {
  std::array<bool, 256> t{};
  for (int c = 'a'; c <= 'z'; ++c) t[c] = true;
  for (int c = 'A'; c <= 'Z'; ++c) t[c] = true;
  for (int c = '0'; c <= '9'; ++c) t[c] = true;
  // "%" is not in the table, because whether it may stand depends on the two bytes after it, which
  // appendTarget checks.
  for (unsigned char c : std::string_view("-._~!$&'()*+,;=:@/?")) t[c] = true;
  return t;
}

constexpr std::array<bool, 256> kTargetByte = makeTargetBytes();

void appendTarget(std::string& out, std::string_view s) {
  for (size_t i = 0; i < s.size(); ++i) {
    const auto c = static_cast<unsigned char>(s[i]);
    if (kTargetByte[c] ||
        (c == '%' && i + 2 < s.size() && IsHexDigit(s[i + 1]) && IsHexDigit(s[i + 2]))) {
      out += static_cast<char>(c);
    } else {
      // One byte becomes three: 0xE9 splits into 14 and 9, which gives "%E9".
      out += '%';
      out += kUpperHexDigits[c >> 4];
      out += kUpperHexDigits[c & 15];
    }
  }
}

}  // namespace

WireHost AsciiHost(const urlutil::Url& u) {
  if (u.Host.starts_with('[')) {
    // An IP literal, its zone escaped as libcurl expects it.
    return {u.Host.substr(0, u.Host.rfind(']') + 1), std::nullopt};
  }
  std::string name = urlutil::Hostname(u);
  if (isAscii(name)) return {std::move(name), std::nullopt};
  char* ascii = nullptr;
  const int rc = idn2_to_ascii_8z(name.c_str(), &ascii, IDN2_NONTRANSITIONAL | IDN2_NFC_INPUT);
  // Owns the buffer before the result is tested, so both returns below free it.
  const std::unique_ptr<char, FreeDeleter> owner(ascii);
  if (rc != IDN2_OK || ascii == nullptr) {
    return {{}, Error{BadInternationalHost(name, idn2_strerror(rc))}};
  }
  return {std::string(ascii), std::nullopt};
}

std::string Authority(std::string_view host, const urlutil::Url& u) {
  std::string out(host);
  const std::string_view port = urlutil::Port(u);
  if (!port.empty()) {
    out += ':';
    out += port;
  }
  return out;
}

std::string RequestTarget(const urlutil::Url& u) {
  // Declared ahead of path, which may view it and so must not outlive it.
  std::string scratch;
  const std::string_view path = urlutil::EscapedPath(u, scratch);
  std::string out;
  out.reserve(path.size() + u.RawQuery.size() + 2);
  if (path.empty() || path.front() != '/') out += '/';
  appendTarget(out, path);
  if (u.ForceQuery || !u.RawQuery.empty()) {
    out += '?';
    appendTarget(out, u.RawQuery);
  }
  return out;
}

}  // namespace sitegauge::http
