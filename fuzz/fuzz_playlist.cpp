// HLS and plain (.pls, .m3u) playlists as a station's server may send them. Whatever the input, a master keeps
// only http(s) variants within its bounds and the choice is one of them, and a plain list keeps at most its cap
// of network entries.
#include "FuzzCheck.h"
#include "player/resolve/HlsPlaylist.h"
#include "player/resolve/PlainPlaylist.h"

#include <QSize>
#include <QUrl>

#include <cstdint>

using namespace orvane;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const QByteArray body = QByteArray::fromRawData(reinterpret_cast<const char*>(data), qsizetype(size));
    const QUrl base(QStringLiteral("https://tv.example/live/master.m3u8"));
    const HlsPlaylist playlist = parseHlsPlaylist(body, base, size % 2 == 1);
    check(playlist.variants.size() <= 2 * kHlsMaxVariants);
    for (const HlsVariant& variant : playlist.variants) {
        const QString scheme = variant.url.scheme();
        check(scheme == QLatin1String("http") || scheme == QLatin1String("https"));
    }
    for (const QSize window : {QSize(), QSize(249, 198), QSize(1920, 1080)}) {
        const int chosen = chooseHlsVariant(playlist.variants, window);
        check(chosen >= -1 && chosen < playlist.variants.size() && (chosen >= 0) == !playlist.variants.isEmpty());
    }

    if (looksLikePlainPlaylist(body)) {
        const AsxParseResult list = parsePlainPlaylist(body, base);
        check(list.entries.size() <= kAsxMaxEntries);
        check(list.ok() != list.entries.isEmpty());
        for (const AsxEntry& entry : list.entries)
            check(entry.refs.size() == 1 && isNetworkScheme(entry.refs.first().url.scheme()));
    }
    return 0;
}
