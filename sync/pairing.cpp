#include "sync/pairing.h"
