#pragma once

#include <QString>

namespace orvane {

// A failure reason worded from one line of libmpv's log (its module prefix and text), or empty when the line
// says nothing specific. libmpv says why a location failed only in its log.
QString reasonFromLog(const QString& prefix, const QString& text);

// The reason given for a server that closed the stream in the middle of sending it.
QString hangUpReason();

} // namespace orvane
