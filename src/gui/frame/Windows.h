#pragma once

// Lets the program build its windows where a display can show them: main() calls it before the start-up, and
// every window is created from the main window from then on.
void InstallWindows();
