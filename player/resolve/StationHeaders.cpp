/*
 * Holds a fixed table of endpoint hosts with the headers their servers expect, and builds requests
 * from it. find matches the location's host exactly, after lowercasing it and dropping a trailing
 * dot. stationHeaders and isKnownEndpoint both rest on find, and stationRequest puts the headers
 * on a GET.
 */
#include "player/resolve/StationHeaders.h"

#include <QUrl>

namespace orvane {

namespace {

// A null referer or userAgent means that header is not set. A row with both null still marks a
// known endpoint.
struct Row {
    const char* host;
    const char* referer;
    const char* userAgent;
};

// The broadcasters' web players send these; without the Referer some servers refuse the playlist and its
// segments.
constexpr Row kRows[] = {
    {"cfpwwwapi.kbs.co.kr", "https://onair.kbs.co.kr", nullptr},
    {"sminiplay.imbc.com", "https://onair.imbc.com/", nullptr},
    {"mediaapi.imbc.com", "https://onair.imbc.com/", nullptr},
    {"apis.sbs.co.kr", nullptr, nullptr},
    {"www.mbn.co.kr", "https://www.mbn.co.kr", kBrowserUserAgent},
};

const Row* find(const QString& location)
{
    QString host = QUrl(location, QUrl::TolerantMode).host().toLower();
    if (host.endsWith(u'.'))
        host.chop(1);
    // The match is exact, so a subdomain of a listed host does not match.
    for (const Row& row : kRows) {
        if (host == QLatin1String(row.host))
            return &row;
    }
    return nullptr;
}

} // namespace

StationHeaders stationHeaders(const QString& location)
{
    const Row* row = find(location);
    if (!row)
        return {};
    // Null fields become empty byte arrays.
    return {QByteArray(row->referer), QByteArray(row->userAgent)};
}

bool isKnownEndpoint(const QString& location)
{
    return find(location) != nullptr;
}

QNetworkRequest stationRequest(const QUrl& url, const StationHeaders& headers, int maxRedirects)
{
    QNetworkRequest request(url);
    request.setMaximumRedirectsAllowed(maxRedirects);
    // An empty userAgent is replaced by the browser string, so every request carries one.
    request.setRawHeader("User-Agent", headers.userAgent.isEmpty() ? QByteArray(kBrowserUserAgent) : headers.userAgent);
    // A Referer is sent only when one is given.
    if (!headers.referer.isEmpty())
        request.setRawHeader("Referer", headers.referer);
    return request;
}

} // namespace orvane
