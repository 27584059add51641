#pragma once

#include "player/resolve/StationHeaders.h"

#include <QObject>
#include <QString>

namespace orvane {

// What a playback session drives: something that opens one location at a time and says what became of it.
// libmpv in the program (MpvClient); synthetic events in the session's own tests.
//
// Every load gets an id; the events of a load carry it, and those of a load that was replaced or stopped are
// not emitted at all.
class MediaBackend : public QObject {
    Q_OBJECT
public:
    // What libmpv said of a failed open, as far as the session's policy cares.
    enum class Error {
        None,
        UnknownFormat, // nothing it could recognise: maybe a playlist of a kind it does not read
        LoadingFailed, // it could not open it and often does not say why
        Other,
    };
    // How the stream presented itself while it played: whether its end is the end of a finite file.
    struct StreamFacts {
        bool sizeKnown = false;
        bool seekable = false;
        QString format; // libmpv's file-format, e.g. "hls", "mp3"
    };
    struct End {
        bool eof = false; // ended by its end rather than by an error
        Error error = Error::None;
        QString errorText;     // libmpv's wording of the error
        bool expanded = false; // the location was a playlist whose entries were played
        StreamFacts facts;     // of the entry that ended last
    };

    // What to open, and the headers its server expects on every request for it.
    struct LoadRequest {
        QString location;
        StationHeaders headers;
    };

    using QObject::QObject;

    // False when nothing can be loaded at all (the media library could not be started); errorString() says why.
    virtual bool isUsable() const = 0;
    // Replaces whatever plays by the location. Returns the load's id, or 0 when the load could not even be asked
    // for (errorString() says why).
    virtual quint64 load(const LoadRequest& request) = 0;
    // Stops playing; the events of the current load end here.
    virtual void stop() = 0;
    virtual QString errorString() const = 0;

signals:
    // A file of the load was opened (each entry of a playlist is one).
    void fileStarted(quint64 load);
    // Sound (or picture) of the load is being played.
    void playbackStarted(quint64 load);
    // The load's last entry ended, or the load failed outright; nothing of it plays any more.
    void ended(quint64 load, const orvane::MediaBackend::End& end);
    void mediaTitleChanged(const QString& title);
    void fileNameChanged(const QString& name);
    // The cache ran dry and playback waits for it, and how full it is.
    void pausedForCacheChanged(bool paused);
    void bufferingChanged(int percent);
    void logLine(const QString& prefix, const QString& text);
};

} // namespace orvane
