#include "tavro-sync/context.h"
