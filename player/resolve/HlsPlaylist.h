#pragma once

#include <QByteArray>
#include <QList>
#include <QSize>
#include <QString>
#include <QUrl>

// HLS playlists as far as choosing what libmpv opens: whether a playlist is a master, its variants, and the one that
// suits the picture. FFmpeg's HLS reader, handed a master, opens every variant's playlist and probes its segments
// before it plays one; handed one variant it opens just that. Pure logic: the caller fetches.
namespace orvane {

// A master playlist above this size is refused; a fetcher should stop reading one byte past it. A media playlist
// may be longer: its head is enough to tell it from a master.
constexpr qsizetype kHlsMaxBodySize = 32 * 1024;
constexpr int kHlsMaxVariants = 300;
// Lines longer than this (an attribute list or a URI) are skipped.
constexpr qsizetype kHlsMaxLineLength = 4096;

struct HlsVariant {
    QUrl url;
    qint64 bandwidth = 0;
    QSize resolution; // invalid when the playlist does not say
    // Sound only: its CODECS name no video codec, or it is an audio rendition (EXT-X-MEDIA).
    bool audioOnly = false;
    // Its sound is in a rendition of its own: its playlist alone would play silent.
    bool separateAudio = false;
};

struct HlsPlaylist {
    enum class Kind { NotHls, Media, Master };
    Kind kind = Kind::NotHls;
    QList<HlsVariant> variants; // of a master: the variants, then the audio renditions, in the playlist's order
    QString error;              // a master that cannot be used: why
};

// The location's path (before any query) ends in .m3u8.
bool isHlsLocation(const QString& location);

// Reads a playlist fetched from base (its final address), cut short where truncated. Variants are resolved against
// base; only http(s) ones are kept.
HlsPlaylist parseHlsPlaylist(const QByteArray& body, const QUrl& base, bool truncated = false);

// True when the playlist names this address (fragments aside) among its variants.
bool namesAddress(const HlsPlaylist& playlist, const QUrl& address);

// The variant to play when the picture is shown in a window of this size in device pixels (empty: no picture is
// shown). With a picture: the smallest variant that fills the window without being scaled up (the largest when
// none does), those of known resolution first. Without: sound only if a variant offers it, else the cheapest.
// -1 for no variants.
int chooseHlsVariant(const QList<HlsVariant>& variants, QSize window);

// A master naming only this variant, as a location libmpv hands FFmpeg whole (a data: URI). Handed the variant's
// own address instead, libmpv fetches its playlist to learn the format and FFmpeg's reader fetches it again, on a
// connection of its own; handed a master, the reader fetches the variant once and keeps that connection for its
// reloads. Over a long round trip, a connection with TLS costs three of them.
QString singleVariantLocation(const HlsVariant& variant);
// The scheme of those locations; FFmpeg may open data: URIs for them.
inline constexpr char kSingleVariantScheme[] = "lavf://data:";

} // namespace orvane
