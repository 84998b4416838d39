#include "sitemap/sitemap.h"
