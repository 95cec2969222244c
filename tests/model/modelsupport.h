#pragma once
// Helpers of the record-store tests.
#include "model/sqlite.h"

#include <memory>

namespace modeltest {

// A connection of the test's own, outside every handle, for looking at the file directly.
std::unique_ptr<model::Connection> RawConnection();

}  // namespace modeltest
