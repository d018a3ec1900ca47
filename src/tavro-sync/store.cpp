#include "tavro-sync/store.h"
