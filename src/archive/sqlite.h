// Moved to the store room: this header stays so that code written against the old path builds.
#pragma once

#include "store/sqlite.h"
