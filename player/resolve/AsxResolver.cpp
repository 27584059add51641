/*
 * Walks a tree of ASX and plain playlists depth-first, handing the caller one candidate at a time.
 * m_stack holds one frame per playlist being read, each with a cursor on its entry and ref. feed()
 * and failed() only record an outcome for the current candidate. The following next() applies that
 * outcome in settle() and then advances to the next ref or entry, popping spent frames. Each
 * candidate counts against maxCandidates, and finish() ends the walk and clears all state.
 */
#include "player/resolve/AsxPlaylist.h"
#include "player/resolve/PlainPlaylist.h"

namespace orvane {

AsxResolver::AsxResolver(Limits limits)
    : m_limits(limits)
{
}

void AsxResolver::start(const QUrl& playlist)
{
    Frame root;
    // The root frame holds one entry, whose only ref is the playlist itself. Its depth is 0, so
    // the top playlist comes out at depth 1.
    root.entries.append(AsxEntry{{AsxRef{playlist, true}}});
    m_stack = {root};
    m_current = {};
    m_outcome = Outcome::Pending;
    m_count = 0;
    m_done = false;
    m_lastError.clear();
}

void AsxResolver::start(const QUrl& playlist, const QByteArray& body, const QString& contentType)
{
    start(playlist);
    // This next() yields the root Playlist candidate and counts it. feed() then pushes the parsed
    // frame, so the caller's first next() gives the first ref.
    next();
    feed(body, contentType);
}

AsxResolver::Candidate AsxResolver::next()
{
    if (m_done)
        return {};
    // feed() found media behind a playlist address, so the same URL is offered again as Media.
    // settle() is skipped because the ref has not yet been tried.
    if (m_outcome == Outcome::Media) {
        if (m_count >= m_limits.maxCandidates)
            return finish(QStringLiteral("Playlist has too many locations to try"));
        ++m_count;
        m_outcome = Outcome::Pending;
        m_current.kind = Kind::Media;
        return m_current;
    }
    settle();
    while (!m_stack.isEmpty()) {
        Frame& frame = m_stack.last();
        // A finished frame is popped, and popFrame() moves the parent's cursor according to
        // whether anything in the frame played.
        if (frame.entry >= frame.entries.size()) {
            popFrame();
            continue;
        }
        const AsxEntry& entry = frame.entries[frame.entry];
        if (frame.ref >= entry.refs.size()) {
            ++frame.entry;
            frame.ref = 0;
            continue;
        }
        const AsxRef& ref = entry.refs[frame.ref];
        // Only playlist refs go one level deeper. With the default maxDepth of 5, the top playlist
        // is at depth 1 and a chain of nested playlists may reach depth 5.
        const int depth = ref.playlist ? frame.depth + 1 : frame.depth;
        // A ref nested too deeply is skipped like a failed ref. The error stays in case nothing
        // plays.
        if (ref.playlist && depth > m_limits.maxDepth) {
            m_lastError = QStringLiteral("Playlist nested too deeply");
            ++frame.ref;
            continue;
        }
        if (m_count >= m_limits.maxCandidates)
            return finish(QStringLiteral("Playlist has too many locations to try"));
        ++m_count;
        m_current = Candidate{ref.playlist ? Kind::Playlist : Kind::Media, ref.url, depth};
        m_outcome = Outcome::Pending;
        return m_current;
    }
    return finish(QString());
}

void AsxResolver::feed(const QByteArray& body, const QString& contentType)
{
    if (m_done || m_current.kind != Kind::Playlist || m_outcome != Outcome::Pending)
        return;
    // The plain-playlist form is tried first; anything else is parsed as ASX.
    AsxParseResult result =
        looksLikePlainPlaylist(body) ? parsePlainPlaylist(body, m_current.url) : parseAsx(body, m_current.url);
    if (result.ok()) {
        Frame frame;
        frame.entries = std::move(result.entries);
        // The new frame takes the playlist candidate's depth, so its media refs share that depth.
        frame.depth = m_current.depth;
        m_stack.append(frame);
        m_outcome = Outcome::Fed;
    } else if (looksLikeMedia(body, contentType)) {
        m_outcome = Outcome::Media;
    } else {
        m_lastError = result.error;
        m_outcome = Outcome::Failed;
    }
}

void AsxResolver::failed(const QString& reason)
{
    // Outcomes are recorded once per candidate, and never when no candidate is outstanding.
    if (m_done || m_current.kind == Kind::None || m_outcome != Outcome::Pending)
        return;
    m_outcome = Outcome::Failed;
    if (!reason.isEmpty())
        m_lastError = reason;
    else
        m_lastError = m_current.kind == Kind::Playlist ? QStringLiteral("Playlist could not be fetched")
                                                       : QStringLiteral("Could not open the location");
}

// Moves past the current candidate: to the entry's next ref when it failed (or a playlist was never fed),
// to the next entry when it played. A fed playlist's frame already sits on top.
void AsxResolver::settle()
{
    if (m_current.kind == Kind::None || m_outcome == Outcome::Fed || m_stack.isEmpty())
        return;
    Frame& frame = m_stack.last();
    // Media still Pending at the next next() means it opened and played, so the frame moves to the
    // next entry. A failure, or a playlist never fed, tries the entry's next ref instead.
    if (m_outcome == Outcome::Pending && m_current.kind == Kind::Media) {
        frame.played = true;
        ++frame.entry;
        frame.ref = 0;
    } else {
        ++frame.ref;
    }
}

// A nested playlist is spent: it counts as its parent's ref having played if any of its entries did.
void AsxResolver::popFrame()
{
    const bool played = m_stack.last().played;
    m_stack.removeLast();
    if (m_stack.isEmpty())
        return;
    Frame& parent = m_stack.last();
    if (played) {
        parent.played = true;
        ++parent.entry;
        parent.ref = 0;
    } else {
        ++parent.ref;
    }
}

AsxResolver::Candidate AsxResolver::finish(const QString& error)
{
    if (!error.isEmpty())
        m_lastError = error;
    m_done = true;
    // Clearing the stack and the current candidate means that after done(), next(), feed() and
    // failed() all do nothing until start().
    m_stack.clear();
    m_current = {};
    return {};
}

} // namespace orvane
