// What a failed link check means for the site's owner: broken (fix the link),
// refused or rate-limited (the other end would not answer a robot; look by
// hand) or unverified (no verdict: a time limit, TLS or a cut connection).
// Derived from the status code and from the failure texts the tool writes.
// Pure functions, safe from any thread.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>

namespace sitegauge::viewer {

enum class Trouble { kBroken, kRefused, kUnverified };
inline constexpr std::size_t kTroubleCount = 3;
inline constexpr std::array<Trouble, kTroubleCount> kTroubles = {
    Trouble::kBroken, Trouble::kRefused, Trouble::kUnverified};

// The class of a link status that is not OK. `error` is the failure text of a
// check that got no response (statusCode 0), and may be empty.
[[nodiscard]] Trouble Classify(std::int64_t statusCode, std::string_view error);

// "broken", "refused" or "unverified": the word --fail-on takes.
[[nodiscard]] std::string_view TroubleKey(Trouble t);
// "Broken", "Refused or rate-limited" or "Unverified": the heading people read.
[[nodiscard]] std::string_view TroubleName(Trouble t);
[[nodiscard]] std::optional<Trouble> TroubleFromKey(std::string_view key);

// The cause of a failure text `Get "URL": cause` (or `Head ...`), without the
// request and its URL, which may hold any text; the whole text when it has
// another form.
[[nodiscard]] std::string_view CauseOf(std::string_view error);

// A short name of the cause for grouping failures ("no such host",
// "connection refused", "timed out", ...); the cause itself when it is none
// of the known ones.
[[nodiscard]] std::string_view CauseKind(std::string_view error);

// What went wrong, in a few words, for a row or a cell: the kind of a
// failure without a response ("no such host", or the cause itself when it is
// none of the known ones), else the status's reason phrase ("Not Found"), or
// empty for a code that has none.
[[nodiscard]] std::string_view ShortCause(std::int64_t statusCode, std::string_view error);

}  // namespace sitegauge::viewer
