#pragma once

#include "player/resolve/AsxPlaylist.h"

#include <QByteArray>
#include <QString>
#include <QUrl>

// Playlists that are plain lists of locations (.pls, and .m3u that is not HLS), read by us so that one of a
// million entries costs no more than its first ones: libmpv would hold them all. Pure logic: the caller fetches,
// and walks the entries as those of an ASX playlist.
namespace orvane {

// The location's path (before any query) ends in .pls or .m3u.
bool hasPlainPlaylistExtension(const QString& location);

// The body begins as a .pls ("[playlist]") or an .m3u that is not HLS (no #EXT-X- tags; "#EXTM3U" or an address
// on its first line).
bool looksLikePlainPlaylist(const QByteArray& body);

// One entry per location, at most kAsxMaxEntries, resolved against base; only network locations are kept. A body
// longer than kAsxMaxBodySize is read up to its last whole line within it.
AsxParseResult parsePlainPlaylist(const QByteArray& body, const QUrl& base);

} // namespace orvane
