#pragma once
// Result type used across module boundaries: errors travel as values, nothing throws.
#include <QString>

namespace utils {

template <typename T>
struct Result {
    T value{};
    QString error;  // empty on success; never holds an AppKey
    bool ok() const { return error.isEmpty(); }
};

// An outcome with no value: success, or the error text. Returned as {} or {error}.
template <>
struct Result<void> {
    QString error;  // empty on success; never holds an AppKey
    bool ok() const { return error.isEmpty(); }
};

}  // namespace utils
