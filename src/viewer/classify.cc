#include "viewer/classify.h"

#include <string_view>

#include "common/status_text.h"

namespace sitegauge::viewer {
namespace {

bool has(std::string_view text, std::string_view part) {
  return text.find(part) != std::string_view::npos;
}

// The known causes, first match wins: the texts the HTTP client writes for a
// failed fetch, with the class each one means. A cause that is none of these
// is unverified: nothing says the link is wrong.
struct KnownCause {
  std::string_view Part;  // found anywhere in the cause
  std::string_view Kind;
  Trouble Class;
};

constexpr KnownCause kCauses[] = {
    // A host that answered earlier and then went away says nothing of the
    // link, whatever the failure (a refused connection, most often).
    {"the host stopped answering during the run", "host stopped answering", Trouble::kUnverified},
    {"no such host", "no such host", Trouble::kBroken},
    {"connection refused", "connection refused", Trouble::kBroken},
    {"unsupported protocol scheme", "unsupported scheme", Trouble::kBroken},
    {"invalid international host name", "invalid host name", Trouble::kBroken},
    {"no Host in request URL", "no host in the URL", Trouble::kBroken},
    {"failed to parse Location header", "bad redirect", Trouble::kBroken},
    {"redirects", "too many redirects", Trouble::kBroken},
    {"timeout", "timed out", Trouble::kUnverified},
    {"deadline exceeded", "timed out", Trouble::kUnverified},
    {"context canceled", "cancelled", Trouble::kUnverified},
    {"tls:", "TLS", Trouble::kUnverified},
    {"x509", "TLS", Trouble::kUnverified},
    {"connection reset", "connection reset", Trouble::kUnverified},
    {"broken pipe", "connection reset", Trouble::kUnverified},
    {"EOF", "connection closed early", Trouble::kUnverified},
    {"network is unreachable", "network unreachable", Trouble::kUnverified},
    {"no route to host", "network unreachable", Trouble::kUnverified},
    {"malformed", "malformed response", Trouble::kUnverified},
    {"Content-Length", "malformed response", Trouble::kUnverified},
    {"response headers exceeded", "malformed response", Trouble::kUnverified},
};

const KnownCause* known(std::string_view error) {
  const std::string_view cause = CauseOf(error);
  for (const KnownCause& c : kCauses) {
    if (has(cause, c.Part)) return &c;
  }
  return nullptr;
}

}  // namespace

std::string_view CauseOf(std::string_view error) {
  std::string_view rest = error;
  if (rest.starts_with("Get \"")) {
    rest.remove_prefix(5);
  } else if (rest.starts_with("Head \"")) {
    rest.remove_prefix(6);
  } else {
    return error;
  }
  // The URL is quoted with backslash escapes, so its own quotes are escaped.
  for (std::size_t i = 0; i < rest.size(); ++i) {
    if (rest[i] == '\\') {
      ++i;
    } else if (rest[i] == '"') {
      const std::string_view after = rest.substr(i + 1);
      return after.starts_with(": ") ? after.substr(2) : after;
    }
  }
  return error;
}

std::string_view CauseKind(std::string_view error) {
  if (const KnownCause* c = known(error)) return c->Kind;
  const std::string_view cause = CauseOf(error);
  return cause.empty() ? std::string_view("no response") : cause;
}

std::string_view ShortCause(std::int64_t statusCode, std::string_view error) {
  if (statusCode == 0) return CauseKind(error);
  if (statusCode < 100 || statusCode > 999) return {};
  return ::sitegauge::StatusText(static_cast<int>(statusCode));
}

Trouble Classify(std::int64_t statusCode, std::string_view error) {
  switch (statusCode) {
    case 0: {
      const KnownCause* c = known(error);
      return c != nullptr ? c->Class : Trouble::kUnverified;
    }
    // The other end turned a robot away, or asks it to come back later.
    case 401:
    case 403:
    case 407:
    case 429:
    case 451:
    case 503:
    case 999:
      return Trouble::kRefused;
    // A time limit or a gateway between: says nothing of the link itself.
    case 408:
    case 502:
    case 504:
      return Trouble::kUnverified;
    default:
      break;
  }
  if (statusCode >= 400 && statusCode <= 599) return Trouble::kBroken;
  return Trouble::kUnverified;
}

std::string_view TroubleKey(Trouble t) {
  switch (t) {
    case Trouble::kBroken:
      return "broken";
    case Trouble::kRefused:
      return "refused";
    case Trouble::kUnverified:
      return "unverified";
  }
  return "";
}

std::string_view TroubleName(Trouble t) {
  switch (t) {
    case Trouble::kBroken:
      return "Broken";
    case Trouble::kRefused:
      return "Refused or rate-limited";
    case Trouble::kUnverified:
      return "Unverified";
  }
  return "";
}

std::optional<Trouble> TroubleFromKey(std::string_view key) {
  for (const Trouble t : kTroubles) {
    if (TroubleKey(t) == key) return t;
  }
  return std::nullopt;
}

}  // namespace sitegauge::viewer
