#include "utils/exithook.h"

#include <cstdlib>
#include <list>
#include <mutex>

namespace utils {
namespace {

// The live hooks. Never destroyed: exit() may reach them after the static destructors of
// objects made later have run.
struct Hooks {
    std::mutex mutex;
    std::list<std::function<void()>*> fns;
};

Hooks& hooks()
{
    static auto* h = new Hooks;
    return *h;
}

void runHooks()
{
    Hooks& h = hooks();
    // Held while the hooks run: a hook's owner being destroyed on another thread waits.
    std::lock_guard lock(h.mutex);
    for (std::function<void()>* fn : h.fns)
        if (*fn)
            (*fn)();
    h.fns.clear();
}

}  // namespace

ExitHook::ExitHook(std::function<void()> fn)
    : m_fn(std::move(fn))
{
    Hooks& h = hooks();
    std::lock_guard lock(h.mutex);
    // Registered anew with every hook: exit() runs the handlers and the static destructors
    // in the reverse order of their making, so the newest handler comes before the
    // destructors of whatever statics the owner's threads made up to now.
    std::atexit(runHooks);
    h.fns.push_back(&m_fn);
}

ExitHook::~ExitHook()
{
    Hooks& h = hooks();
    std::lock_guard lock(h.mutex);
    h.fns.remove(&m_fn);
}

}  // namespace utils
