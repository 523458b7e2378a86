#include "sysop/world.h"
