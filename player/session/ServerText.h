#pragma once

#include <QString>

namespace orvane {

// Text a server chose (a stream title, an HTTP reason phrase) made fit to show on one line: control characters
// (C0, C1, line breaks) become spaces, the characters that reorder text (bidi embeddings, overrides, isolates)
// go, and what is left is cut at maxServerText characters.
QString cleanedServerText(const QString& text);

constexpr int maxServerText = 512;

} // namespace orvane
