#pragma once
// RAII layer over the SQLite C API (placeholder until the store lands).
struct sqlite3;
namespace model {
class Handle {};
}  // namespace model
