// The one view of an audit that every format writes: the findings with what
// is derived from them, what changed since a baseline when one was given,
// and what counts as failing.
#pragma once

#include "viewer/baseline.h"
#include "viewer/findings.h"
#include "viewer/pairs.h"
#include "viewer/triage.h"

namespace sitegauge::viewer {

struct AuditView : Audit {
  const Changes* Changed = nullptr;  // null without a baseline
  // What the formats mark as failing: --fail-on's classes, or links of
  // class broken on this site when it was not given.
  FailOn Marks;
  bool FailOnGiven = false;  // a verdict is asked for
  bool Colour = false;       // the text may use ANSI escape sequences
};

}  // namespace sitegauge::viewer
