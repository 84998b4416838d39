// The scale benchmark's server and its report checker.
#pragma once

#include <cstdio>

#include "scale_site.h"

namespace sitegauge::bench {

// Pages that answer late: page I when I % Every == Every / 2 (none when Every
// is 0), each answer, GET or HEAD, held for Ms milliseconds.
struct Slowness {
  std::uint64_t Every = 0;
  std::uint64_t Ms = 0;
};

// Serves the site on two loopback ports the system picks, with `threads`
// event loops; prints the two origins as its first line and serves until
// standard input closes. A line "stats" on standard input prints the request
// counts and the server's CPU time.
int Serve(const Site& site, int threads, Slowness slow = {});

// Reads a report from in (the JSON document, or the text summary) and says
// whether every count equals what a crawl of the whole site must give. The
// JSON is read as a stream, in pieces, whatever its size. 0 when all agree.
int CheckReport(const Site& site, bool json, std::FILE* in);

}  // namespace sitegauge::bench
