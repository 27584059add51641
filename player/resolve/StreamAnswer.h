#pragma once

#include <QByteArray>
#include <QString>

// Broadcasters that hand out their stream address on request: their endpoint answers with a short text or JSON
// document naming the current address (with an access token that soon expires). Pure logic: the caller fetches.
namespace orvane {

// Answers above this size are not read.
constexpr qsizetype kAnswerMaxBytes = 64 * 1024;

struct StreamAnswer {
    // The address as the answer names it, whatever its scheme; empty when the answer names none.
    QString address;
    // The body was JSON or plain text, not the bytes of some media: a reply that names no stream is worth saying.
    bool text = false;
    bool namesStream() const { return !address.isEmpty(); }
};

// Reads an endpoint's answer: a plain-text body that is one absolute address, or a JSON document holding it at
// one of the known places (channel_item[0].service_url, MediaInfo.MediaURL, onair.source.mediasource.mediaurl),
// else its first http(s) string naming an HLS playlist.
StreamAnswer readStreamAnswer(const QByteArray& body);

// The server's own short word for why it refused: a JSON "message" (or "msg", "error"), or a one-line plain text
// body. Empty when it sent nothing short and readable (a web page, say).
QString refusalMessage(const QByteArray& body, const QString& contentType);

// The words for a server that answered with an HTTP error ("HTTP error 403 Forbidden"), and its message if any.
QString refusalReason(const QString& httpError, const QString& message = {});

} // namespace orvane
