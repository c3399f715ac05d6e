// The window view's runner: starts the toolkit, makes the view, the wx timer host and the
// dialog in the application's start-up order, runs the window until the dialog ends, and
// shuts down in reverse. Registered in main.cpp with CCorvaneToCloudApp::SetWindowView.
#pragma once

namespace nimbrel::app {
class CCorvaneToCloudApp;
}

namespace nimbrel::app::wxview {

// Returns the process's exit code. When the toolkit cannot open the display, the text view
// runs instead (and says so).
int RunWindowView(CCorvaneToCloudApp& app);

}  // namespace nimbrel::app::wxview
