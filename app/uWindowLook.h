// How the window says things the same way everywhere: its fonts, the action button's
// names, and the bar's percentage.
//
// Threads: the UI thread.
#pragma once

#include <QFont>
#include <QString>

// The skin's font at `pixelSize`: SimSun where it exists, a CJK font of the system else.
QFont WindowFont(int pixelSize);
// What the action button's picture `tag` says, for screen readers.
QString ActionName(int tag);
// A share of 0 to 1 as the bar shows it ("23.37 %", in the player's locale), rounded
// down: a share short of whole never reads 100 %.
QString PercentText(double share);
// The same percentage as a number, 0 to 100, for the fill and screen readers.
double ShownPercent(double share);
