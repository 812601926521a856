// What screen readers are told of the window's own widgets: the picture buttons are
// buttons that can be pressed, the skin's background is left out, the progress bar's
// value is its percentage, and the status line is the window's status bar.
//
// Threads: UI thread only.
#pragma once

// Installs the window's accessibility factory (once; later calls do nothing).
void InstallAccessibleFactory();
