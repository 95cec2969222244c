#pragma once
// The concurrency of an interface as stored in the settings, the one place that reads it.
// The settings file can be edited by hand or damaged: whatever it holds, the value used is
// within 1..20 (the select offers 1, 5, 10, 15 and 20; 20 requests in flight is what a
// wave, its time-out and the quit wait are sized for). Safe from any thread.
#include <QString>

namespace global {

inline constexpr int kMinConcurrency = 1;
inline constexpr int kMaxConcurrency = 20;

// text as a concurrency: a decimal integer clamped to 1..20; a text that is no integer
// (empty, "abc", "5x") gives fallback, itself clamped.
int ClampConcurrency(const QString& text, int fallback);

// The stored concurrency of interface api, clamped; fallback when nothing usable is stored.
int StoredConcurrency(const QString& api, int fallback);

}  // namespace global
