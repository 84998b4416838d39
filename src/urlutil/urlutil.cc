#include "urlutil/urlutil.h"
