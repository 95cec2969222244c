/*
 * Builds a screen, optionally with its run widgets, and keeps it current from constructor to
 * destructor.
 */
#include "support/runscreen.h"

#include "global/runstate.h"
#include "global/screen.h"

namespace testsupport {

RunScreen::RunScreen(Kind kind)
    : m_screen(std::make_shared<global::Screen>())
{
    if (kind == WithWidgets) {
        m_status = std::make_unique<global::StatusLine>(QString());
        m_screen->status = m_status.get();
        global::CreateRunWidgets(*m_screen, nullptr);
        // This object deletes the button and the bar from here on.
        m_button.reset(m_screen->runButton.data());
        m_bar.reset(m_screen->runBar.data());
    }
    global::MakeScreenCurrent(m_screen);
}

RunScreen::~RunScreen()
{
    global::ReleaseScreen(m_screen.get());
}

}  // namespace testsupport
