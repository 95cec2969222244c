#pragma once
// The GUI thread's mailbox: work handed to the GUI thread from any thread, in order.
#include <functional>

namespace global {

// Runs fn on the GUI thread: at once when called there, else posted to the event loop.
// Calls posted from one thread run in the order they were made; a call made on the GUI
// thread does not wait for calls posted earlier.
void RunOnGui(std::function<void()> fn);
// Makes what RunOnGui needs; call once on the GUI thread after the application object
// exists (opening the settings store does it). GUI thread.
void PrepareGuiThread();

}  // namespace global
