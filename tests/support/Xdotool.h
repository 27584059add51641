#pragma once

// The mouse and the keyboard driven as a user would, through xdotool on the rig's X server.

#include <QStringList>

namespace orvane::test {

// Runs xdotool with these arguments; true when it ended normally with success within its deadline.
bool xdotool(const QStringList& arguments);

} // namespace orvane::test
