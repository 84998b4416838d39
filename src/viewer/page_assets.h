// The page's style sheet and script, built into the program from page.css and
// page.js, with the SHA-256 digest of each in base64 for the page's
// Content-Security-Policy.
#pragma once

#include <string_view>

namespace sitegauge::viewer {

extern const std::string_view kPageStyle;
extern const std::string_view kPageStyleDigest;
extern const std::string_view kPageScript;
extern const std::string_view kPageScriptDigest;

}  // namespace sitegauge::viewer
