// The window's log: what the player is not shown (the network library's own words, the
// failure codes, why a check failed) goes there, under the category "vorn.window".
#pragma once

#include <QLoggingCategory>

Q_DECLARE_LOGGING_CATEGORY(lcWindow)
