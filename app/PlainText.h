#pragma once

#include <QString>

namespace orvane {

// Text from a station's server, made safe to hand to a widget that guesses whether text is rich (a tooltip, a
// tray host's tooltip, a label): it then always shows as the plain text it is, and markup in it is never
// rendered (an <img src="..."> would make Qt open and read that file on the GUI thread). Text that is shown as
// plain text anyway comes back unchanged; otherwise each "<" and "&" is followed by an invisible word joiner,
// which breaks every tag and entity without changing what a reader sees.
QString plainTextForDisplay(const QString& text);

} // namespace orvane
