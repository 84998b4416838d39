#include "htmlx/htmlx.h"
