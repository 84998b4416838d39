#include "urlutil/url.h"
