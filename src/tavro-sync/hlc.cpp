#include "tavro-sync/hlc.h"
