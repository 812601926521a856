// What screen readers are told of the window's own widgets: the picture buttons are
// buttons that can be pressed, the skin's background is left out, the progress bar's
// value is its percentage, and the status line is the window's status bar.
//
// Threads: UI thread only.
#pragma once

class QWidget;

// Installs the window's accessibility factory (once; later calls do nothing).
void InstallAccessibleFactory();

// `view`, a child of the window, and what it holds report the keyboard's focus only while
// the focus is in it, as the window's other controls do. The web engine says its document
// is focused at all times, so a screen reader found two controls with the focus while Tab
// was elsewhere. Screen readers that walk the window reach `view` through stand-ins that
// say the same as the view and its document, but for that.
void ReportFocusOnlyWhileHeld(QWidget* view);
