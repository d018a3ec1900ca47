#pragma once
// Addresses for tests of transport failures.
#include "support/closed_port.h"
