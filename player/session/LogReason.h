#pragma once

#include <QString>

namespace orvane {

// A failure reason worded from one line of libmpv's log (its module prefix and text), or empty when the line
// says nothing specific. libmpv says why a location failed only in its log.
QString reasonFromLog(const QString& prefix, const QString& text);

} // namespace orvane
