/*
 * Turns Set-Cookie values into stored cookies and picks the stored ones a later request carries.
 * CookieJar::Take splits one field value into a name, a value and attributes, reads dates through
 * ParseCookieDate, checks a Domain attribute with DomainMatch, and then replaces or removes the
 * stored cookie of the same identity. CookieJar::For filters the store by host, path, Secure and
 * expiry and joins the matches into one field value. The caller passes the current time to both,
 * so nothing here reads a clock. The arrival counter in the jar links the two: Take numbers the
 * cookies and For breaks ties by that number.
 */
#include "http/cookies.h"

#include <algorithm>
#include <array>
#include <limits>

#include "common/strings.h"
#include "http/fields.h"

namespace sitegauge::http {
namespace {

bool isDigit(char c) { return c >= '0' && c <= '9'; }

// The delimiters between a cookie-date's tokens.
bool isDateDelimiter(char c) {
  const auto b = static_cast<unsigned char>(c);
  // The colon (0x3A) falls in the gap between the second and third ranges, which keeps a time such
  // as 08:49:37 together as one token.
  return b == 0x09 || (b >= 0x20 && b <= 0x2F) || (b >= 0x3B && b <= 0x40) ||
         (b >= 0x5B && b <= 0x60) || (b >= 0x7B && b <= 0x7E);
}

// Reads 1 to maxDigits digits from the front of s, at least minDigits;
// -1 when there are not as many.
int leadingNumber(std::string_view& s, std::size_t minDigits, std::size_t maxDigits) {
  // s is shortened only on success, so a failed read leaves it whole. A run longer than maxDigits
  // is cut, not refused: "006" with a maximum of 2 gives 0 and leaves "6", which endsWell then
  // turns down.
  std::size_t n = 0;
  int value = 0;
  while (n < s.size() && n < maxDigits && isDigit(s[n])) value = value * 10 + (s[n++] - '0');
  if (n < minDigits) return -1;
  s.remove_prefix(n);
  return value;
}

// A token's numeric production may be followed by anything that does not
// begin with a digit.
bool endsWell(std::string_view rest) { return rest.empty() || !isDigit(rest.front()); }

// Takes the token by value, so a token that is no time is still whole for the day, month and year
// readers. The outputs may hold -1 or a partial time after a failure and count only when this
// returns true.
bool readTime(std::string_view token, int& h, int& m, int& s) {
  h = leadingNumber(token, 1, 2);
  if (h < 0 || token.empty() || token.front() != ':') return false;
  token.remove_prefix(1);
  m = leadingNumber(token, 1, 2);
  if (m < 0 || token.empty() || token.front() != ':') return false;
  token.remove_prefix(1);
  s = leadingNumber(token, 1, 2);
  return s >= 0 && endsWell(token);
}

bool readNumber(std::string_view token, std::size_t minDigits, std::size_t maxDigits, int& out) {
  out = leadingNumber(token, minDigits, maxDigits);
  return out >= 0 && endsWell(token);
}

// Looks at the first three letters only, so "November" and "nov" both give 11.
bool readMonth(std::string_view token, int& out) {
  static constexpr std::array<std::string_view, 12> kMonths = {
      "jan", "feb", "mar", "apr", "may", "jun", "jul", "aug", "sep", "oct", "nov", "dec"};
  if (token.size() < 3) return false;
  for (std::size_t i = 0; i < kMonths.size(); ++i) {
    if (EqualsIgnoreAsciiCase(token.substr(0, 3), kMonths[i])) {
      out = static_cast<int>(i) + 1;
      return true;
    }
  }
  return false;
}

// A host that is an IP address: an IPv6 literal, or one whose last label is
// a number (which a URL reads as IPv4).
bool isIpAddress(std::string_view host) {
  if (host.starts_with('[')) return true;
  const std::size_t dot = host.rfind('.');
  const std::string_view last = dot == std::string_view::npos ? host : host.substr(dot + 1);
  // A host without a dot is its own last label, so a bare number counts as an address too.
  return !last.empty() && std::all_of(last.begin(), last.end(), isDigit);
}

// A Max-Age value: an optional minus and digits, else nullopt. Large
// values are as good as forever and saturate.
std::optional<std::int64_t> maxAge(std::string_view v) {
  if (v.empty() || (!isDigit(v.front()) && v.front() != '-')) return std::nullopt;
  const bool negative = v.front() == '-';
  std::string_view digits = negative ? v.substr(1) : v;
  if (digits.empty() || !std::all_of(digits.begin(), digits.end(), isDigit)) return std::nullopt;
  std::int64_t n = 0;
  for (const char c : digits) {
    // The test comes before the multiplication, so n * 10 + 9 cannot overflow. Once n is at the
    // maximum it stays there for the remaining digits, and the maximum can still be negated.
    n = n > (std::numeric_limits<std::int64_t>::max() - 9) / 10
            ? std::numeric_limits<std::int64_t>::max()
            : n * 10 + (c - '0');
  }
  return negative ? -n : n;
}

// Compares against the seconds left before the end of the range instead of adding first, since the
// sum could overflow for a saturated Max-Age.
CookieTime later(CookieTime now, std::int64_t seconds) {
  const std::int64_t room =
      CookieTime::max().time_since_epoch().count() - now.time_since_epoch().count();
  return seconds >= room ? CookieTime::max() : now + std::chrono::seconds(seconds);
}

}  // namespace

// Each token goes to the first field that is still unset and can read it, in the order time, day,
// month, year; tokens nobody takes, such as "Sun" or "GMT", are skipped. In "06-Nov-94 08:49:37",
// "06" becomes the day, and "94" can then only be the year. In "1994 nov 6 8:9:7", "1994" has too
// many digits for a day and so falls through to the year.
std::optional<CookieTime> ParseCookieDate(std::string_view text) {
  bool haveTime = false, haveDay = false, haveMonth = false, haveYear = false;
  int hour = 0, minute = 0, second = 0, day = 0, month = 0, year = 0;
  while (!text.empty()) {
    while (!text.empty() && isDateDelimiter(text.front())) text.remove_prefix(1);
    std::size_t n = 0;
    while (n < text.size() && !isDateDelimiter(text[n])) ++n;
    const std::string_view token = text.substr(0, n);
    text.remove_prefix(n);
    if (token.empty()) continue;
    if (!haveTime && readTime(token, hour, minute, second)) {
      haveTime = true;
    } else if (!haveDay && readNumber(token, 1, 2, day)) {
      haveDay = true;
    } else if (!haveMonth && readMonth(token, month)) {
      haveMonth = true;
    } else if (!haveYear && readNumber(token, 2, 4, year)) {
      haveYear = true;
    }
  }
  // Two-digit years are widened here, 94 to 1994 and 69 to 2069. A three-digit year stays as it is
  // and fails the 1601 limit below.
  if (haveYear && year >= 70 && year <= 99) year += 1900;
  if (haveYear && year >= 0 && year <= 69) year += 2000;
  if (!haveTime || !haveDay || !haveMonth || !haveYear || day < 1 || day > 31 || year < 1601 ||
      hour > 23 || minute > 59 || second > 59) {
    return std::nullopt;
  }
  const std::chrono::year_month_day date{std::chrono::year(year),
                                         std::chrono::month(static_cast<unsigned>(month)),
                                         std::chrono::day(static_cast<unsigned>(day))};
  // The rules leave a day past its month's end to the reader: no date.
  if (!date.ok()) return std::nullopt;
  return CookieTime(std::chrono::sys_days(date)) + std::chrono::hours(hour) +
         std::chrono::minutes(minute) + std::chrono::seconds(second);
}

bool DomainMatch(std::string_view host, std::string_view domain) {
  if (host == domain) return true;
  // The size test keeps the index of the byte before the suffix in range. That byte must be a dot,
  // or "notexample.com" would match "example.com".
  return !domain.empty() && host.size() > domain.size() && host.ends_with(domain) &&
         host[host.size() - domain.size() - 1] == '.' && !isIpAddress(host);
}

std::string DefaultCookiePath(std::string_view requestPath) {
  if (requestPath.empty() || requestPath.front() != '/') return "/";
  const std::size_t slash = requestPath.rfind('/');
  // With the only slash at the front, cutting before it would give an empty path instead of "/".
  if (slash == 0) return "/";
  return std::string(requestPath.substr(0, slash));
}

bool PathMatch(std::string_view requestPath, std::string_view cookiePath) {
  if (requestPath == cookiePath) return true;
  if (!requestPath.starts_with(cookiePath)) return false;
  // The request path is strictly longer than the cookie path by now, so the index is in range. It
  // must fall on a segment boundary: "/docs" covers "/docs/a" but not "/docsx".
  return cookiePath.ends_with('/') || requestPath[cookiePath.size()] == '/';
}

// The jar is left untouched until the cookie has passed its checks, so a refused one neither
// replaces nor removes a stored cookie.
void CookieJar::Take(std::string_view setCookie, const CookieOrigin& from, CookieTime now) {
  // A control byte would go out again in our own request's fields.
  if (HasBadFieldByte(setCookie)) return;
  const std::size_t semi = setCookie.find(';');
  const std::string_view pair = setCookie.substr(0, semi);
  const std::size_t eq = pair.find('=');
  if (eq == std::string_view::npos) return;
  Cookie c;
  c.Name = std::string(TrimOws(pair.substr(0, eq)));
  c.Value = std::string(TrimOws(pair.substr(eq + 1)));
  if (c.Name.empty()) return;

  std::optional<CookieTime> expiry;
  std::optional<CookieTime> expires;
  std::string domain;
  std::optional<std::string> path;
  std::string_view attributes =
      semi == std::string_view::npos ? std::string_view() : setCookie.substr(semi + 1);
  // When an attribute is repeated, the last usable one wins. Unknown names are skipped.
  while (!attributes.empty()) {
    const std::size_t next = attributes.find(';');
    const std::string_view av = attributes.substr(0, next);
    attributes = next == std::string_view::npos ? std::string_view() : attributes.substr(next + 1);
    const std::size_t avEq = av.find('=');
    const std::string_view name = TrimOws(av.substr(0, avEq));
    const std::string_view value =
        avEq == std::string_view::npos ? std::string_view() : TrimOws(av.substr(avEq + 1));
    if (EqualsIgnoreAsciiCase(name, "max-age")) {
      if (const std::optional<std::int64_t> age = maxAge(value)) {
        // A zero or negative age becomes the earliest time, which is past for whatever now is, so
        // the cookie is not stored below.
        expiry = *age <= 0 ? CookieTime::min() : later(now, *age);
      }
    } else if (EqualsIgnoreAsciiCase(name, "expires")) {
      if (const std::optional<CookieTime> date = ParseCookieDate(value)) expires = date;
    } else if (EqualsIgnoreAsciiCase(name, "domain")) {
      // An empty value is skipped, but a lone "." leaves domain empty and so makes the cookie
      // host-only.
      if (!value.empty()) domain = AsciiLower(value.starts_with('.') ? value.substr(1) : value);
    } else if (EqualsIgnoreAsciiCase(name, "path")) {
      // A path that does not start with "/" is kept as an empty string, which cancels an earlier
      // Path and selects the default below.
      path = value.starts_with('/') ? std::string(value) : std::string();
    } else if (EqualsIgnoreAsciiCase(name, "secure")) {
      c.Secure = true;
    }
  }
  // Max-Age, when given, wins over Expires.
  c.Expiry = expiry ? *expiry : expires ? *expires : CookieTime::max();
  if (domain.empty()) {
    c.Domain = std::string(from.Host);
  } else {
    if (!DomainMatch(from.Host, domain)) return;
    c.Domain = std::move(domain);
    c.HostOnly = false;
  }
  c.Path = path && !path->empty() ? std::move(*path) : DefaultCookiePath(from.Path);

  // A cookie that only deletes uses up a number too. The gaps do no harm, because only the order
  // of the numbers matters.
  c.Created = arrivals_++;
  // Name, domain and path make up the identity. HostOnly is not part of it, so a host-only cookie
  // and one with a Domain attribute equal to that host replace each other.
  const auto same = std::find_if(cookies_.begin(), cookies_.end(), [&](const Cookie& old) {
    return old.Name == c.Name && old.Domain == c.Domain && old.Path == c.Path;
  });
  if (same != cookies_.end()) {
    // The old number must be read before erase destroys the entry.
    c.Created = same->Created;
    cookies_.erase(same);
  }
  // Deletion happens here: the namesake is already erased, and an expired cookie is not put in its
  // place.
  if (c.Expiry > now) cookies_.push_back(std::move(c));
}

std::string CookieJar::For(const CookieOrigin& to, CookieTime now) const {
  // The pointers refer into cookies_, which does not change during this call.
  std::vector<const Cookie*> matched;
  for (const Cookie& c : cookies_) {
    const bool hostMatches = c.HostOnly ? to.Host == c.Domain : DomainMatch(to.Host, c.Domain);
    // Expired cookies are passed over but stay stored, so Empty() can be false while this returns
    // "".
    if (hostMatches && PathMatch(to.Path, c.Path) && (!c.Secure || to.Secure) && c.Expiry > now) {
      matched.push_back(&c);
    }
  }
  // No two stored cookies share a Created number, since a replacement takes over that of the entry
  // it erased. The order is therefore fully determined without a stable sort.
  std::ranges::sort(matched, [](const Cookie* a, const Cookie* b) {
    if (a->Path.size() != b->Path.size()) return a->Path.size() > b->Path.size();
    return a->Created < b->Created;
  });
  std::string header;
  for (const Cookie* c : matched) {
    if (!header.empty()) header += "; ";
    header += c->Name;
    header += '=';
    header += c->Value;
  }
  return header;
}

}  // namespace sitegauge::http
