#include "sync/syncstate.h"
