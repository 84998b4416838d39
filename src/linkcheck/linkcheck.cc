#include "linkcheck/linkcheck.h"
