#include "model/sqlite.h"
