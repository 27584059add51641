#pragma once

#include <QByteArray>
#include <QNetworkRequest>
#include <QString>

// The broadcasters' own endpoints that answer with the current stream address, and the request headers their
// servers expect before they hand out a stream: pure data by host.
namespace orvane {

// Endpoints answer web browsers; some refuse anything else.
inline constexpr char kBrowserUserAgent[] =
    "Mozilla/5.0 (X11; Linux x86_64) AppleWebKit/537.36 (KHTML, like Gecko) Chrome/124.0 Safari/537.36";

struct StationHeaders {
    QByteArray referer;
    QByteArray userAgent; // empty: the player's own
    bool operator==(const StationHeaders&) const = default;
};

// The headers for the location's host (exact host, case-insensitive), none for a host not in the table. They go
// on the request to the location and on every request for the stream it names.
StationHeaders stationHeaders(const QString& location);
// The location is a known endpoint: its answer names the stream, so it is asked first rather than played.
bool isKnownEndpoint(const QString& location);
// A GET of the address as the program makes its own: the headers given, a web browser's User-Agent where they
// name none (endpoints may refuse anything else), and at most maxRedirects redirects followed.
QNetworkRequest stationRequest(const QUrl& url, const StationHeaders& headers, int maxRedirects);

} // namespace orvane
