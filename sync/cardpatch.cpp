#include "sync/cardpatch.h"
