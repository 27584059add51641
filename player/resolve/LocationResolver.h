#pragma once

#include "player/resolve/AsxPlaylist.h"
#include "player/resolve/HlsPlaylist.h"
#include "player/resolve/StationHeaders.h"
#include "player/resolve/StreamAnswer.h"

#include <QByteArray>
#include <QObject>
#include <QSize>
#include <QTimer>
#include <QUrl>

class QNetworkAccessManager;
class QNetworkReply;

namespace orvane {

class OriginRelay;

// Finds what to open where a location is not a stream libmpv reads itself: it fetches ASX playlists (bounded)
// and walks them, offering their media one by one, reads an answer libmpv could not make out (or a
// broadcaster's endpoint) for the stream address it names, and reads HLS master playlists for the one variant
// libmpv is to open. Everything read from the network here is capped in size and time.
class LocationResolver : public QObject {
    Q_OBJECT
public:
    // How much of an unrecognised answer is read, and how long a fetch may take in all (a server that trickles
    // bytes, or sends header lines without end, is given up on then, and its connection closed).
    static constexpr qsizetype peekBytes = kAnswerMaxBytes;
    static constexpr int fetchTimeoutMs = 10000;
    static constexpr int maxRedirects = 10;

    explicit LocationResolver(QObject* parent = nullptr);
    ~LocationResolver() override;

    // Fetches the playlist and walks it: mediaOffered() for each candidate in turn until walkEnded().
    void resolve(const QUrl& playlist);
    // Reads the answer, sent with the headers: a playlist is walked as by resolve(), a stream address is
    // addressFound(), anything else is peekFailed().
    void peek(const QUrl& location, const StationHeaders& headers = {});
    // Where the picture is shown, in device pixels; empty while none is shown. HLS variants are chosen for it.
    void setVideoWindow(QSize devicePixels);
    // Reads an HLS playlist: streamChosen() with the location itself (a media playlist, or something libmpv is to
    // make out), or with the variant of a master that suits the video window; peekFailed() when it cannot be
    // played. The chosen variant is then looked at while libmpv opens it: streamRefused() if it is a master too.
    void readHls(const QUrl& location, const StationHeaders& headers = {});
    // The address of a larger variant of the master played last that the video window now calls for, or empty
    // when the one playing still suits it (or no master's variant plays). The returned one counts as playing, and
    // is looked at as the first one was (streamRefused() if it is a master).
    QString largerVariant();
    // The media offered last could not be opened: its fallback, or the next entry, is offered.
    void mediaFailed(const QString& reason);
    // The media offered last played to its end: the next entry is offered.
    void mediaEnded();
    // Forgets the walk and drops any fetch under way; nothing more is emitted for it.
    void cancel();

    // A playlist is being walked (from resolve(), or a peek that found one).
    bool isWalking() const { return m_walking; }
    bool isFetching() const { return m_fetch != Fetch::None; }
    bool isFetchingPlaylist() const { return m_fetch == Fetch::Playlist; }

signals:
    void mediaOffered(const QString& location);
    // The walk is over. The reason is empty when every entry was tried and one at least played.
    void walkEnded(const QString& reason);
    // The answer names a stream at this http(s) address.
    void addressFound(const QString& address);
    // The peeked answer is neither playlist nor address; the reason says what it was, or is empty when there is
    // nothing to say.
    void peekFailed(const QString& reason);
    // The location to open, as read from an HLS playlist.
    void streamChosen(const QString& location);
    // The stream chosen last must not be played after all: its playlist leads back into masters.
    void streamRefused(const QString& reason);
    // A fetch started or ended: isFetching() and isFetchingPlaylist() may say otherwise now.
    void fetchingChanged();

private:
    // Hls reads a playlist to choose from; Variant looks at the one chosen while libmpv opens it.
    enum class Fetch { None, Peek, Playlist, Hls, Variant };

    QNetworkAccessManager* network();
    void startFetch(const QUrl& url, Fetch purpose, const StationHeaders& headers = {});
    void dropFetch();
    qsizetype bodyCap() const;
    void fetchProgress();
    void fetchFinished();
    void fetchTimedOut();
    // What a fetch came to: the body (bounded) or why there is none.
    void concluded(Fetch purpose, const QUrl& url, const QByteArray& body, const QString& type, const QString& error);
    void peeked(const QUrl& url, const QByteArray& body, const QString& type);
    void readHlsBody(const QUrl& url, const QByteArray& body, const QString& type);
    void variantRead(const QUrl& url, const QByteArray& body);
    // The variant as libmpv is to open it: through the relay when it is on the server the playlist came from.
    HlsVariant throughRelay(HlsVariant variant, const QUrl& playlist);
    void dropRelay();
    QString fetchError(const QByteArray& body) const;
    void advance();

    QNetworkAccessManager* m_network = nullptr;
    QNetworkReply* m_reply = nullptr;
    Fetch m_fetch = Fetch::None;
    QByteArray m_body;
    QString m_certificateError;
    QTimer m_deadline;
    AsxResolver m_asx;
    bool m_walking = false;
    QSize m_window;
    // The master's variants and the one chosen, while it plays.
    QList<HlsVariant> m_variants;
    int m_chosen = -1;
    // The HLS read under way: the master's addresses (asked for, and after redirects).
    StationHeaders m_headers;
    QUrl m_hlsLocation;
    QUrl m_hlsFinal;
    // Lets libmpv read the variant and its segments over the connection that brought the master.
    OriginRelay* m_relay = nullptr;
};

} // namespace orvane
