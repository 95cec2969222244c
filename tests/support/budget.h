#pragma once
// Bounds of the tests that measure time or peak memory. An instrumented build runs several
// times slower and carries the sanitizer's own shadow memory, so there the time bounds are
// wider and peak memory is printed but not judged (the plain build judges it). Also how long
// a test waits for a run to come to rest.

namespace testsupport {

#if defined(__SANITIZE_THREAD__)
// Every memory access goes through the race detector: byte scanners run 20-40 times slower.
constexpr int kSlowdown = 40;
constexpr bool kJudgeMemory = false;
#elif defined(IDV_SANITIZED)
constexpr int kSlowdown = 10;
constexpr bool kJudgeMemory = false;
#else
constexpr int kSlowdown = 1;
constexpr bool kJudgeMemory = true;
#endif

// How long a test waits for a runner's threads to end, the RunnerFixture's or the main
// window's: a whole batch against the simulator on a loaded two-core machine.
constexpr int kRunTimeoutMs = 60000;

}  // namespace testsupport
