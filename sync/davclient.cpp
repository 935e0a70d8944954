#include "sync/davclient.h"
