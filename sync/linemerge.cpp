#include "sync/linemerge.h"
