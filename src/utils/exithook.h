#pragma once
// A hook on exit(): a library may end the process with exit() from any thread (Qt's xcb
// plugin does when the X connection breaks). Heap objects are not destroyed then, so an
// object that owns threads makes an ExitHook (anew when it starts them) to stop and join
// them before the process goes. Statics its threads use must be made before the hook, or
// never be destroyed. Any thread.
#include <functional>

namespace utils {

class ExitHook {
public:
    // fn runs once, from exit(), if this hook still exists then.
    explicit ExitHook(std::function<void()> fn);
    // Unregisters; waits while fn is running on the exiting thread.
    ~ExitHook();
    ExitHook(const ExitHook&) = delete;
    ExitHook& operator=(const ExitHook&) = delete;

private:
    std::function<void()> m_fn;
};

}  // namespace utils
