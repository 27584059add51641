#pragma once

#include <QString>

// What the player needs to know of a location before it opens it: pure text rules, no network.
namespace orvane::locations {

// URI schemes are case-insensitive but libmpv knows them only in lower case; the rest stays as given.
QString normalized(const QString& location);
// Any scheme but file: libmpv opens these over the network.
bool isNetwork(const QString& location);
bool isHttp(const QString& location);
// Names under .invalid never resolve (RFC 6761); the system's resolver would still ask its name server, so the
// answer is given here and no lookup leaves the machine. Empty for any other location.
QString reservedHostReason(const QString& location);

} // namespace orvane::locations
