/*
 * Parses URL text into a Url, resolves references against a base, and writes a Url back as text.
 * Parse cuts the fragment off first, then takes scheme, query, opaque text or authority, and path
 * from what is left. Path and fragment are stored twice, decoded and as written, and escapedForm
 * picks between the two when text is produced; user information and host are checked but stored as
 * written. ResolveReference works on encoded paths and refills both path fields through setPath.
 * The functions share no state beyond their arguments, but returned views may point into a Url or
 * a caller's scratch string.
 */
#include "urlutil/url.h"

#include <cstddef>

#include "common/quote.h"
#include "common/strings.h"

namespace sitegauge::urlutil {

namespace {

// Which component a byte is escaped or unescaped for; each has its own set of
// bytes that may stand unescaped.
enum class Mode { kPath, kHost, kZone, kUserPassword, kFragment };

bool isAlnum(unsigned char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
}

// Decides by component: host and zone have their own wide set of permitted bytes, then the
// unreserved marks stand everywhere, then the reserved bytes depend on mode. Whatever no rule
// admits is escaped, including '%', '#', space and non-ASCII bytes.
bool shouldEscape(unsigned char c, Mode mode) {
  if (isAlnum(c)) return false;
  if (mode == Mode::kHost || mode == Mode::kZone) {
    switch (c) {
      case '!':
      case '$':
      case '&':
      case '\'':
      case '(':
      case ')':
      case '*':
      case '+':
      case ',':
      case ';':
      case '=':
      case ':':
      case '[':
      case ']':
      case '<':
      case '>':
      case '"':
        return false;
      default:
        break;
    }
  }
  switch (c) {
    case '-':
    case '_':
    case '.':
    case '~':
      return false;
    case '$':
    case '&':
    case '+':
    case ',':
    case '/':
    case ':':
    case ';':
    case '=':
    case '?':
    case '@':
      switch (mode) {
        case Mode::kPath:
          // Of these bytes only '?' would end the path. '/' stands, so an escaped slash inside a
          // segment survives only through RawPath, not through re-escaping Path.
          return c == '?';
        case Mode::kUserPassword:
          return c == '@' || c == '/' || c == '?' || c == ':';
        case Mode::kFragment:
          return false;
        default:
          return true;
      }
    default:
      break;
  }
  if (mode == Mode::kFragment) {
    switch (c) {
      case '!':
      case '(':
      case ')':
      case '*':
        return false;
      default:
        break;
    }
  }
  return true;
}

void appendEscaped(std::string& out, std::string_view s, Mode mode) {
  for (unsigned char c : s) {
    if (shouldEscape(c, mode)) {
      out += '%';
      // c is unsigned, so both halves index 0 to 15: byte 0xE9 gives "%E9". A signed char would
      // shift to a negative index.
      out += kUpperHexDigits[c >> 4];
      out += kUpperHexDigits[c & 15];
    } else {
      out += static_cast<char>(c);
    }
  }
}

std::string escape(std::string_view s, Mode mode) {
  std::string out;
  out.reserve(s.size());
  appendEscaped(out, s, mode);
  return out;
}

bool needsEscape(std::string_view s, Mode mode) {
  for (unsigned char c : s) {
    if (shouldEscape(c, mode)) return true;
  }
  return false;
}

std::string escapeError(std::string_view s) { return "invalid URL escape " + Quote(s); }

// Checks s for mode and decodes its percent escapes into out. On failure sets
// reason and returns false.
bool unescape(std::string_view s, Mode mode, std::string& out, std::string& reason) {
  // The first pass checks everything and leaves out untouched on failure; the second decodes and
  // can therefore skip the checks. s must not view out's own text, because out is cleared before s
  // is read again.
  bool hasEscape = false;
  for (size_t i = 0; i < s.size();) {
    unsigned char c = s[i];
    if (c == '%') {
      // The length test comes first so the two digit reads stay in range. For a cut-off "%4",
      // substr clamps and the reason quotes just those two bytes.
      if (i + 2 >= s.size() || !IsHexDigit(s[i + 1]) || !IsHexDigit(s[i + 2])) {
        reason = escapeError(s.substr(i, 3));
        return false;
      }
      // A host may escape only non-ASCII bytes, and "%25" that introduces an
      // IPv6 zone (RFC 6874).
      if (mode == Mode::kHost && HexDigitValue(s[i + 1]) < 8 && s.substr(i, 3) != "%25") {
        // A first digit below 8 means an ASCII byte, so "%41" ends here while "%C3" is accepted.
        reason = escapeError(s.substr(i, 3));
        return false;
      }
      // A zone may escape what it could write directly, a space, and
      // non-ASCII bytes.
      if (mode == Mode::kZone) {
        unsigned char v = HexDigitValue(s[i + 1]) << 4 | HexDigitValue(s[i + 2]);
        // "%20" passes, and so does "%3A" because a host may hold ':' directly; "%2F" fails
        // because '/' may not stand in a host.
        if (s.substr(i, 3) != "%25" && v != ' ' && v < 0x80 && shouldEscape(v, Mode::kHost)) {
          reason = escapeError(s.substr(i, 3));
          return false;
        }
      }
      hasEscape = true;
      i += 3;
    } else {
      // Only host and zone reject raw bytes. A raw space in a path is accepted here and becomes
      // "%20" when the path is written out.
      if ((mode == Mode::kHost || mode == Mode::kZone) && c < 0x80 && shouldEscape(c, mode)) {
        reason = "invalid character " + Quote(s.substr(i, 1)) + " in host name";
        return false;
      }
      ++i;
    }
  }
  if (!hasEscape) {
    out.assign(s);
    return true;
  }
  out.clear();
  out.reserve(s.size());
  for (size_t i = 0; i < s.size();) {
    if (s[i] == '%') {
      out += static_cast<char>(HexDigitValue(s[i + 1]) << 4 | HexDigitValue(s[i + 2]));
      i += 3;
    } else {
      out += s[i++];
    }
  }
  return true;
}

// Whether raw's escapes are well formed and raw decodes to exactly decoded,
// without building the decoded text.
bool decodesTo(std::string_view raw, std::string_view decoded) {
  // j walks decoded while i walks raw, one decoded byte per step. For raw "a%2Fb" and decoded
  // "a/b", i moves 1, 3, 1 and j ends at 3.
  size_t j = 0;
  for (size_t i = 0; i < raw.size();) {
    unsigned char c = raw[i];
    if (c == '%') {
      if (i + 2 >= raw.size() || !IsHexDigit(raw[i + 1]) || !IsHexDigit(raw[i + 2])) return false;
      c = HexDigitValue(raw[i + 1]) << 4 | HexDigitValue(raw[i + 2]);
      i += 3;
    } else {
      ++i;
    }
    if (j >= decoded.size() || static_cast<unsigned char>(decoded[j]) != c) return false;
    ++j;
  }
  // Text left over in decoded means raw encodes only a prefix of it, which is not a match.
  return j == decoded.size();
}

// An encoded form is kept when every byte is one that may stand in it.
bool validEncoded(std::string_view s, Mode mode) {
  for (unsigned char c : s) {
    // These bytes are accepted even where shouldEscape would escape them, so a path written "/a!b"
    // keeps its '!', while the same Path without a RawPath becomes "/a%21b". '%' passes unchecked
    // because decodesTo tests the escapes.
    switch (c) {
      case '!':
      case '$':
      case '&':
      case '\'':
      case '(':
      case ')':
      case '*':
      case '+':
      case ',':
      case ';':
      case '=':
      case ':':
      case '@':
      case '[':
      case ']':
      case '%':
        break;
      default:
        if (shouldEscape(c, mode)) return false;
    }
  }
  return true;
}

// Prefers raw while it still encodes decoded, then decoded itself if nothing needs escaping, and
// builds text in scratch only as a last resort. With raw "/a%2Fb" and decoded "/a/b" it returns
// raw; once decoded is changed to "/c d", raw no longer matches and scratch receives "/c%20d". The
// returned view lasts only as long as whichever of the three strings it points into.
std::string_view escapedForm(std::string_view raw, std::string_view decoded, Mode mode,
                             std::string& scratch) {
  if (!raw.empty() && validEncoded(raw, mode) && decodesTo(raw, decoded)) return raw;
  if (!needsEscape(decoded, mode)) return decoded;
  scratch = escape(decoded, mode);
  return scratch;
}

// Expects the colon to be included. Nothing at all and a bare ":" both pass, and only digits are
// checked, not the numeric range.
bool validOptionalPort(std::string_view port) {
  if (port.empty()) return true;
  if (port[0] != ':') return false;
  for (char c : port.substr(1)) {
    if (c < '0' || c > '9') return false;
  }
  return true;
}

bool validUserinfo(std::string_view s) {
  for (unsigned char c : s) {
    if (isAlnum(c)) continue;
    switch (c) {
      case '-':
      case '.':
      case '_':
      case ':':
      case '~':
      case '!':
      case '$':
      case '&':
      case '\'':
      case '(':
      case ')':
      case '*':
      case '+':
      case ',':
      case ';':
      case '=':
      case '%':
      // parseAuthority splits at the last '@', so earlier ones land here: "a@b@host" has the user
      // information "a@b".
      case '@':
        continue;
      default:
        return false;
    }
  }
  return true;
}

bool parseHost(std::string_view host, std::string& out, std::string& reason) {
  if (!host.empty() && host[0] == '[') {
    size_t close = host.rfind(']');
    if (close == std::string_view::npos) {
      reason = "missing ']' in host";
      return false;
    }
    std::string_view colonPort = host.substr(close + 1);
    if (!validOptionalPort(colonPort)) {
      reason = "invalid port " + Quote(colonPort) + " after host";
      return false;
    }
    // Searching only before the bracket keeps a later "%25" from counting as a zone.
    // "[fe80::1%25en0]:80" is checked as "[fe80::1", "%25en0" and "]:80", since the zone allows
    // escapes that the rest of the host does not.
    size_t zone = host.substr(0, close).find("%25");
    if (zone != std::string_view::npos) {
      std::string scratch;
      if (!unescape(host.substr(0, zone), Mode::kHost, scratch, reason) ||
          !unescape(host.substr(zone, close - zone), Mode::kZone, scratch, reason) ||
          !unescape(host.substr(close), Mode::kHost, scratch, reason)) {
        return false;
      }
      out.assign(host);
      return true;
    }
  } else if (size_t colon = host.rfind(':'); colon != std::string_view::npos) {
    // Without brackets the last colon starts the port, so "example.com:80a" fails on ":80a".
    std::string_view colonPort = host.substr(colon);
    if (!validOptionalPort(colonPort)) {
      reason = "invalid port " + Quote(colonPort) + " after host";
      return false;
    }
  }
  // The escapes must decode; the host itself is kept as written.
  std::string scratch;
  if (!unescape(host, Mode::kHost, scratch, reason)) return false;
  out.assign(host);
  return true;
}

bool parseAuthority(std::string_view authority, Url& u, std::string& reason) {
  size_t at = authority.rfind('@');
  std::string_view host = at == std::string_view::npos ? authority : authority.substr(at + 1);
  // The host is checked before the user information, so its error is the one reported when both
  // are bad.
  if (!parseHost(host, u.Host, reason)) return false;
  if (at == std::string_view::npos) return true;
  std::string_view userinfo = authority.substr(0, at);
  if (!validUserinfo(userinfo)) {
    reason = "net/url: invalid userinfo";
    return false;
  }
  // The escapes must decode; the text itself is kept as written.
  std::string scratch;
  // The first colon ends the user name; later ones belong to the password. Redacted splits at the
  // same place. Without a colon, substr takes the whole text.
  size_t colon = userinfo.find(':');
  if (!unescape(userinfo.substr(0, colon), Mode::kUserPassword, scratch, reason)) return false;
  if (colon != std::string_view::npos &&
      !unescape(userinfo.substr(colon + 1), Mode::kUserPassword, scratch, reason)) {
    return false;
  }
  u.User.assign(userinfo);
  // Tells "//@host" from "//host": User is empty in both, but the first must be written back with
  // its '@'.
  u.HasUser = true;
  return true;
}

// Sets the decoded and written forms together, so that RawPath is an encoding of Path afterwards.
// On failure neither field changes.
bool setPath(Url& u, std::string_view p, std::string& reason) {
  if (!unescape(p, Mode::kPath, u.Path, reason)) return false;
  u.RawPath.assign(p);
  return true;
}

// Splits off a leading scheme. A text beginning with ":" has a missing scheme;
// a text whose first run is not a scheme has none.
bool getScheme(std::string_view raw, std::string_view& scheme, std::string_view& rest,
               std::string& reason) {
  for (size_t i = 0; i < raw.size(); ++i) {
    unsigned char c = raw[i];
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z')) continue;
    if ((c >= '0' && c <= '9') || c == '+' || c == '-' || c == '.') {
      // A scheme must begin with a letter. "1a:b" therefore counts as having none, and
      // parseWithoutFragment then rejects it for the colon in its first segment.
      if (i == 0) break;
      continue;
    }
    if (c == ':') {
      if (i == 0) {
        reason = "missing protocol scheme";
        return false;
      }
      scheme = raw.substr(0, i);
      rest = raw.substr(i + 1);
      return true;
    }
    break;
  }
  scheme = {};
  rest = raw;
  return true;
}

bool parseWithoutFragment(std::string_view raw, Url& u, std::string& reason) {
  for (unsigned char c : raw) {
    if (c < 0x20 || c == 0x7F) {
      reason = "net/url: invalid control character in URL";
      return false;
    }
  }
  if (raw == "*") {
    u.Path.assign(1, '*');
    u.RawPath.assign(1, '*');
    return true;
  }
  std::string_view scheme, rest;
  if (!getScheme(raw, scheme, rest, reason)) return false;
  u.Scheme.resize(scheme.size());
  for (size_t i = 0; i < scheme.size(); ++i) u.Scheme[i] = AsciiLower(scheme[i]);

  // Cutting the query before looking for an authority or opaque text means slashes, colons and '%'
  // in it play no part in the steps below.
  size_t question = rest.find('?');
  if (question != std::string_view::npos) {
    if (question + 1 == rest.size()) {
      // An empty RawQuery alone could not tell "a?" from "a".
      u.ForceQuery = true;
    } else {
      u.RawQuery.assign(rest.substr(question + 1));
    }
    rest = rest.substr(0, question);
  }

  if (rest.empty() || rest[0] != '/') {
    if (!u.Scheme.empty()) {
      // A rootless path after a scheme is opaque (RFC 3986 section 3). It is
      // kept as written, but its escapes must be well formed.
      for (size_t i = rest.find('%'); i != std::string_view::npos; i = rest.find('%', i + 3)) {
        if (i + 2 >= rest.size() || !IsHexDigit(rest[i + 1]) || !IsHexDigit(rest[i + 2])) {
          reason = escapeError(rest.substr(i, 3));
          return false;
        }
      }
      u.Opaque.assign(rest);
      return true;
    }
    // RFC 3986 section 3.3: the first segment of a relative-path reference
    // cannot contain a colon, or it would read as a scheme.
    std::string_view segment = rest.substr(0, rest.find('/'));
    // Only the first segment matters: "a:b" with a non-scheme start such as "1a:b" fails, while
    // "a/b:c" and "./a:b" pass.
    if (segment.find(':') != std::string_view::npos) {
      reason = "first path segment in URL cannot contain colon";
      return false;
    }
  }

  // "///x" without a scheme is a path; its empty authority counts as none.
  if ((!u.Scheme.empty() || rest.substr(0, 3) != "///") && rest.substr(0, 2) == "//") {
    std::string_view authority = rest.substr(2);
    // authority already holds its own view, so rest can be reset. It stays empty when no slash
    // follows, which gives "//host" an empty path.
    rest = {};
    if (size_t slash = authority.find('/'); slash != std::string_view::npos) {
      rest = authority.substr(slash);
      authority = authority.substr(0, slash);
    }
    if (!parseAuthority(authority, u, reason)) return false;
  }
  return setPath(u, rest, reason);
}

// RFC 3986 section 5.2.3 merge and section 5.2.4 dot-segment removal, on
// encoded paths. The result is rooted, with one leading slash at most doubled.
std::string resolvePath(std::string_view base, std::string_view ref) {
  // Segments are compared in encoded form, so "%2F" does not split one and "%2E%2E" is not treated
  // as "..".
  std::string full;
  if (ref.empty()) {
    full.assign(base);
  } else if (ref[0] != '/') {
    // Drops everything after the base's last slash: "/a/b" with "c" gives "/a/c". A base without a
    // slash contributes nothing.
    size_t slash = base.rfind('/');
    full.assign(base.substr(0, slash == std::string_view::npos ? 0 : slash + 1));
    full.append(ref);
  } else {
    full.assign(ref);
  }
  if (full.empty()) return {};

  // dst starts with the root slash, and first says that the next segment needs no separator. A
  // rooted input opens with an empty segment, so its text gains a second slash: "/a/../b" grows to
  // "//a", shrinks to "/", grows to "//b", and the final erase leaves "/b".
  std::string dst(1, '/');
  dst.reserve(full.size() + 1);
  bool first = true;
  std::string_view remaining = full;
  std::string_view elem;
  bool found = true;
  while (found) {
    size_t slash = remaining.find('/');
    found = slash != std::string_view::npos;
    elem = remaining.substr(0, slash);
    remaining = found ? remaining.substr(slash + 1) : std::string_view{};
    if (elem == ".") {
      first = false;
      continue;
    }
    if (elem == "..") {
      size_t index = dst.rfind('/');
      // Nothing is left to remove above the root. Keeping the slash and setting first again makes
      // "/../b" come out as "/b".
      if (index == 0) {
        dst.resize(1);
        first = true;
      } else {
        dst.resize(index);
      }
    } else {
      if (!first) dst += '/';
      dst.append(elem);
      first = false;
    }
  }
  // A final dot segment names a directory, so "/a/b/.." must end as "/a/" and not "/a".
  if (elem == "." || elem == "..") dst += '/';
  if (dst.size() > 1 && dst[1] == '/') dst.erase(0, 1);
  return dst;
}

}  // namespace

ParseResult Parse(std::string_view text) {
  ParseResult result;
  std::string reason;
  size_t hash = text.find('#');
  std::string_view withoutFragment = text.substr(0, hash);
  if (!parseWithoutFragment(withoutFragment, result.Value, reason)) {
    // Returns a fresh Url, so fields filled before the failure do not reach the caller.
    return {{}, Error{"parse " + Quote(withoutFragment) + ": " + reason}};
  }
  // A bare trailing '#' leaves Fragment empty, and String then writes no '#'.
  if (hash != std::string_view::npos && hash + 1 < text.size()) {
    std::string_view fragment = text.substr(hash + 1);
    if (!unescape(fragment, Mode::kFragment, result.Value.Fragment, reason)) {
      return {{}, Error{"parse " + Quote(text) + ": " + reason}};
    }
    result.Value.RawFragment.assign(fragment);
  }
  return result;
}

Url ResolveReference(const Url& base, const Url& ref) {
  // Starts from a copy of ref, so query and fragment are ref's own unless a branch below replaces
  // them.
  Url url = ref;
  if (ref.Scheme.empty()) url.Scheme = base.Scheme;
  std::string scratch;
  // A reference with its own scheme, host or user takes no path from the base; the empty second
  // argument leaves only dot-segment removal.
  if (!ref.Scheme.empty() || !ref.Host.empty() || ref.HasUser) {
    std::string path = resolvePath(EscapedPath(ref, scratch), "");
    std::string reason;
    (void)setPath(url, path, reason);  // re-encoded text always decodes
    return url;
  }
  // Parse fills Opaque only together with a scheme, so this branch serves a Url whose fields were
  // set by other code.
  if (!ref.Opaque.empty()) {
    url.User.clear();
    url.HasUser = false;
    url.Host.clear();
    url.Path.clear();
    url.RawPath.clear();
    return url;
  }
  if (ref.Path.empty() && !ref.ForceQuery && ref.RawQuery.empty()) {
    url.RawQuery = base.RawQuery;
    if (ref.Fragment.empty()) {
      url.Fragment = base.Fragment;
      url.RawFragment = base.RawFragment;
    }
  }
  // An opaque base has no path to merge with, so its text is carried over whole: "mailto:a" with
  // "?q" gives "mailto:a?q".
  if (ref.Path.empty() && !base.Opaque.empty()) {
    url.Opaque = base.Opaque;
    url.User.clear();
    url.HasUser = false;
    url.Host.clear();
    url.Path.clear();
    url.RawPath.clear();
    return url;
  }
  url.Host = base.Host;
  url.User = base.User;
  url.HasUser = base.HasUser;
  // Both escaped paths are live in the same call. Sharing one scratch string could let the second
  // overwrite the first.
  std::string baseScratch;
  std::string path = resolvePath(EscapedPath(base, baseScratch), EscapedPath(ref, scratch));
  std::string reason;
  (void)setPath(url, path, reason);
  return url;
}

std::string_view EscapedPath(const Url& u, std::string& scratch) {
  // A "*" set without a RawPath would otherwise be escaped to "%2A".
  if (u.Path == "*" && u.RawPath.empty()) return u.Path;
  return escapedForm(u.RawPath, u.Path, Mode::kPath, scratch);
}

namespace {

// out must arrive empty: the test further down uses that to tell whether a scheme or authority
// precedes the path.
void appendUrl(std::string& out, const Url& u, bool redact) {
  if (!u.Scheme.empty()) {
    out += u.Scheme;
    out += ':';
  }
  if (!u.Opaque.empty()) {
    out += u.Opaque;
  } else {
    if (!u.Scheme.empty() || !u.Host.empty() || u.HasUser) {
      if (!u.Host.empty() || !u.Path.empty() || u.HasUser) out += "//";
      if (u.HasUser) {
        size_t colon = u.User.find(':');
        // "u:p" is written as "u:***". User information without a colon holds no password and is
        // written whole.
        if (redact && colon != std::string::npos) {
          out.append(u.User, 0, colon);
          out += ":***";
        } else {
          out += u.User;
        }
        out += '@';
      }
      out += u.Host;
    }
    std::string scratch;
    std::string_view path = EscapedPath(u, scratch);
    if (!path.empty() && path[0] != '/' && !u.Host.empty()) out += '/';
    if (out.empty()) {
      // RFC 3986 section 4.2: a first segment with a colon would read as a
      // scheme, and (section 3.3) a path beginning "//" as an authority.
      std::string_view segment = path.substr(0, path.find('/'));
      // Keeps the text parsing back as a path: "a:b" becomes "./a:b" and "//x" becomes "/.//x".
      // "///x" needs no prefix because the parser already reads it as a path.
      if (segment.find(':') != std::string_view::npos) out += "./";
      if (path.substr(0, 2) == "//" && path.substr(2, 1) != "/") out += "/.";
    }
    out += path;
  }
  if (u.ForceQuery || !u.RawQuery.empty()) {
    out += '?';
    out += u.RawQuery;
  }
  if (!u.Fragment.empty()) {
    out += '#';
    std::string scratch;
    out += escapedForm(u.RawFragment, u.Fragment, Mode::kFragment, scratch);
  }
}

}  // namespace

std::string String(const Url& u) {
  std::string out;
  // Only a capacity estimate; escaping or a fragment may still make the string grow.
  out.reserve(u.Scheme.size() + u.User.size() + u.Host.size() + u.RawPath.size() + u.Path.size() +
              u.RawQuery.size() + u.Opaque.size() + 8);
  appendUrl(out, u, false);
  return out;
}

std::string Redacted(const Url& u) {
  std::string out;
  appendUrl(out, u, true);
  return out;
}

namespace {

// The host of a URL that Parse accepted, without its brackets, and its port
// ("" when none is written). Not for other text: a port here is known to be
// digits, so the last colon decides.
void splitParsedHost(std::string_view hostPort, std::string_view& host, std::string_view& port) {
  host = hostPort;
  port = {};
  size_t colon = host.rfind(':');
  // In "[::1]" the last colon starts ":1]", which is not all digits, so no port is cut off.
  // "[::1]:80" gives "80" and then loses its brackets.
  if (colon != std::string_view::npos && validOptionalPort(host.substr(colon))) {
    port = host.substr(colon + 1);
    host = host.substr(0, colon);
  }
  if (host.size() >= 2 && host.front() == '[' && host.back() == ']') {
    host = host.substr(1, host.size() - 2);
  }
}

// The escapes of a host that Parse accepted, decoded.
std::string decodeHost(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '%' && i + 2 < s.size() && IsHexDigit(s[i + 1]) && IsHexDigit(s[i + 2])) {
      out += static_cast<char>(HexDigitValue(s[i + 1]) << 4 | HexDigitValue(s[i + 2]));
      // The loop's own increment supplies the third step. Decoded bytes are not examined again, so
      // "%2541" yields "%41".
      i += 2;
    } else {
      out += s[i];
    }
  }
  return out;
}

}  // namespace

std::string DecodedHost(const Url& u) { return decodeHost(u.Host); }

std::string Hostname(const Url& u) {
  // Splitting before decoding keeps a decoded byte from being taken for a colon or bracket.
  // "[fe80::1%25en0]:80" gives "fe80::1%en0".
  std::string_view host, port;
  splitParsedHost(u.Host, host, port);
  return decodeHost(host);
}

// The result points into u.Host, so it must not outlive u or a change to that field.
std::string_view Port(const Url& u) {
  std::string_view host, port;
  splitParsedHost(u.Host, host, port);
  return port;
}

std::string CleanPath(std::string_view path) {
  if (path.empty()) return ".";
  bool rooted = path[0] == '/';
  size_t n = path.size();
  std::string out;
  out.reserve(n);
  size_t r = 0;
  size_t dotdot = 0;  // out.size() below which ".." may not back up
  if (rooted) {
    out += '/';
    r = 1;
    dotdot = 1;
  }
  while (r < n) {
    // Each round starts at a slash or at the start of a segment. The "." test must precede the
    // ".." test, which reads path[r + 1] and relies on a final '.' having been handled.
    if (path[r] == '/') {
      ++r;
    } else if (path[r] == '.' && (r + 1 == n || path[r + 1] == '/')) {
      ++r;
    } else if (path[r] == '.' && path[r + 1] == '.' && (r + 2 == n || path[r + 2] == '/')) {
      r += 2;
      if (out.size() > dotdot) {
        // Backs up to the slash before the last segment and cuts there, but not below dotdot: with
        // "/a/b" in out, w goes from 3 to 2 and "/a" remains.
        size_t w = out.size() - 1;
        while (w > dotdot && out[w] != '/') --w;
        out.resize(w);
      } else if (!rooted) {
        if (!out.empty()) out += '/';
        out += "..";
        // Raising the floor keeps a leading ".." from being removed by the next one: "../../a"
        // stays as it is, while "../a/.." backs up only to "..".
        dotdot = out.size();
      }
    } else {
      // The separator is left out at the start of a relative result and right after the root
      // slash, which already separates.
      if ((rooted && out.size() != 1) || (!rooted && !out.empty())) out += '/';
      for (; r < n && path[r] != '/'; ++r) out += path[r];
    }
  }
  if (out.empty()) return ".";
  return out;
}

}  // namespace sitegauge::urlutil
