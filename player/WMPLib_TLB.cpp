/*
 * Wraps a PlayerEngine in a widget that behaves like an embedded media player control whose every
 * failing call throws PlayerError. Construction runs activate(): the engine comes from the
 * process-wide factory, receives the state parsed from a bundled resource, and its video surface
 * fills the widget. Any failure there is caught and kept as the activation error, and the engine
 * is dropped. Operations forward to the engine, and errorText() words their failures from the
 * engine's description, a known code's system text or the hex code, in that order.
 */
#include "player/WMPLib_TLB.h"

#include "player/mpv/MpvEngine.h"

#include <QContextMenuEvent>
#include <QFile>
#include <QMenu>
#include <QVBoxLayout>
#include <QtEndian>

namespace orvane {

namespace {

const char* const activationFailed = "OLE control activation failed";
const char* const noWindowHandle = "Could not obtain OLE control window handle";

// Trailing blanks, control characters and periods go: the error box adds its own period.
QString trimmedDescription(const QString& text)
{
    // Every character at or below U+0020, which covers blanks and control characters, is dropped
    // from the end along with periods, so "Failed.\n " becomes "Failed".
    qsizetype end = text.size();
    while (end > 0 && (text.at(end - 1).unicode() <= u' ' || text.at(end - 1) == u'.'))
        --end;
    return text.left(end);
}

PlayerEngineFactory& engineFactory()
{
    // Function-local static: it is set to the libmpv factory on first use, and setEngineFactory()
    // later replaces it through this same reference.
    static PlayerEngineFactory factory = TWindowsMediaPlayer::defaultEngineFactory();
    return factory;
}

} // namespace

PlayerError::PlayerError(const QString& text, HResult code)
    : std::runtime_error(text.toStdString())
    , m_text(text)
    , m_code(code)
{
}

QString systemDescription(HResult code)
{
    switch (code) {
    case hr::ok:
        return QStringLiteral("The operation completed successfully.");
    case hr::falseResult:
        return QStringLiteral("Incorrect function.");
    case hr::notImplemented:
        return QStringLiteral("Not implemented");
    case hr::noInterface:
        return QStringLiteral("Interface not supported");
    case hr::pointer:
        return QStringLiteral("Invalid pointer");
    case hr::abort:
        return QStringLiteral("Operation aborted");
    case hr::fail:
        return QStringLiteral("Unspecified error");
    case hr::unexpected:
        return QStringLiteral("Catastrophic failure");
    case hr::outOfMemory:
        return QStringLiteral("Not enough storage is available to complete this operation.");
    case hr::invalidArg:
        return QStringLiteral("The parameter is incorrect.");
    default:
        return {};
    }
}

// Example: an empty player description with hr::fail gives "Unspecified error", while an empty
// description with a code missing from systemDescription() gives "OLE error " plus eight uppercase
// hex digits.
QString errorText(const QString& playerDescription, HResult code)
{
    QString text = trimmedDescription(playerDescription);
    if (text.isEmpty())
        text = trimmedDescription(systemDescription(code));
    if (text.isEmpty())
        text = QString::asprintf("OLE error %.8X", static_cast<unsigned>(code));
    return text;
}

namespace {

// Reads the saved state front to back; any shortfall or stray byte makes the whole state unusable.
class StateReader {
public:
    explicit StateReader(const QByteArray& bytes)
        : m_bytes(bytes)
    {
    }

    // Values are read as little-endian from the current position; need() throws before any read
    // past the end.
    template <typename T> T read()
    {
        need(sizeof(T));
        const T value = qFromLittleEndian<T>(m_bytes.constData() + m_pos);
        m_pos += sizeof(T);
        return value;
    }
    QByteArray take(qsizetype count)
    {
        need(count);
        const QByteArray part = m_bytes.mid(m_pos, count);
        m_pos += count;
        return part;
    }
    bool atEnd() const { return m_pos == m_bytes.size(); }

private:
    void need(qsizetype count) const
    {
        // Comparing the remaining size rather than adding to m_pos avoids overflow, and a negative
        // count is rejected.
        if (count < 0 || m_bytes.size() - m_pos < count)
            throw PlayerError(QString::fromLatin1(activationFailed), hr::fail);
    }
    // Held by reference, so the reader must not outlive the byte array it was given.
    const QByteArray& m_bytes;
    qsizetype m_pos = 0;
};

[[noreturn]] void badState()
{
    throw PlayerError(QString::fromLatin1(activationFailed), hr::fail);
}

} // namespace

PersistedState PersistedState::parse(const QByteArray& bytes)
{
    // The layout is a fixed four-byte header, exactly 23 tagged values, then two qint32 extents,
    // with nothing after them.
    constexpr int valueCount = 23;
    StateReader reader(bytes);
    if (reader.take(4) != QByteArray("\x00\x03\x00\x00", 4))
        badState();

    PersistedState state;
    for (int i = 0; i < valueCount; ++i) {
        Value value;
        // Each value starts with a 16-bit tag equal to one of Value::Type's numbers; any other tag
        // makes the state unusable.
        switch (reader.read<quint16>()) {
        case 3:
            value.type = Value::Type::Int;
            value.intValue = reader.read<qint32>();
            break;
        case 5:
            value.type = Value::Type::Double;
            value.doubleValue = reader.read<double>();
            break;
        case 11: {
            value.type = Value::Type::Bool;
            const qint16 flag = reader.read<qint16>();
            // Only 0 (false) and -1 (true) are accepted as a flag.
            if (flag != 0 && flag != -1)
                badState();
            value.boolValue = flag == -1;
            break;
        }
        case 8: {
            value.type = Value::Type::Text;
            const quint32 byteCount = reader.read<quint32>();
            // The text is UTF-16LE with a two-byte terminator counted in byteCount. For example, a
            // byteCount of 6 decodes the units at offsets 0 and 2, and the loop stops before the
            // terminator at 4.
            if (byteCount < 2 || byteCount % 2 != 0)
                badState();
            const QByteArray text = reader.take(qsizetype(byteCount));
            if (!text.endsWith(QByteArray(2, '\0')))
                badState();
            QString decoded;
            for (qsizetype at = 0; at + 2 < text.size(); at += 2)
                decoded.append(QChar(qFromLittleEndian<quint16>(text.constData() + at)));
            value.textValue = decoded;
            break;
        }
        default:
            badState();
        }
        state.values.append(value);
    }
    state.extentX = reader.read<qint32>();
    state.extentY = reader.read<qint32>();
    if (!reader.atEnd())
        badState();
    return state;
}

QString PersistedState::uiMode() const
{
    // QList::value() gives a default Value for a missing index, and a value of another type leaves
    // this field at its default.
    return values.value(12).textValue;
}

int PersistedState::volume() const
{
    return values.value(10).intValue;
}

bool PersistedState::mute() const
{
    return values.value(11).boolValue;
}

bool PersistedState::autoStart() const
{
    return values.value(6).boolValue;
}

int IWMPSettings::volume() const
{
    int volume = 0;
    // The engine's wording is used when it gives one, otherwise "Unspecified error".
    if (!m_engine->readVolume(&volume))
        throw PlayerError(errorText(m_engine->errorString(), hr::fail), hr::fail);
    return volume;
}

void IWMPSettings::setVolume(int volume)
{
    if (!m_engine->setVolume(volume))
        throw PlayerError(errorText(m_engine->errorString(), hr::fail), hr::fail);
}

TWindowsMediaPlayer::TWindowsMediaPlayer(QWidget* parent)
    : QWidget(parent)
{
    // Only PlayerError is caught. Once the engine is reset, every later call fails with
    // m_activationError as its description.
    try {
        activate();
    } catch (const PlayerError& error) {
        m_activationError = error.text();
        m_engine.reset();
    }
}

// Makes the engine, gives it the saved state and places its surface; throws PlayerError on any failure.
void TWindowsMediaPlayer::activate()
{
    if (engineFactory())
        m_engine = engineFactory()();
    if (!m_engine)
        throw PlayerError(QString::fromLatin1(activationFailed), hr::fail);

    QFile stateFile(QStringLiteral(":/wmp_state.bin"));
    if (!stateFile.open(QIODevice::ReadOnly))
        throw PlayerError(QString::fromLatin1(activationFailed), hr::fail);
    // A malformed resource throws here, and the constructor turns that into the activation error.
    const PersistedState state = PersistedState::parse(stateFile.readAll());
    if (!m_engine->applyState(state))
        throw PlayerError(QString::fromLatin1(activationFailed), hr::fail);

    QWidget* surface = m_engine->createSurface(this);
    if (!surface)
        throw PlayerError(QString::fromLatin1(noWindowHandle), hr::fail);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    layout->addWidget(surface);
    // Signal-to-signal connections: the engine's signals are re-emitted as the player's own, so
    // users never see the engine.
    connect(m_engine.get(), &PlayerEngine::statusChanged, this, &TWindowsMediaPlayer::statusChanged);
    connect(m_engine.get(), &PlayerEngine::ready, this, &TWindowsMediaPlayer::engineReady);
    connect(m_engine.get(), &PlayerEngine::volumeChanged, this, &TWindowsMediaPlayer::volumeChanged);
}

// Out of line: the engine's full type is known here.
TWindowsMediaPlayer::~TWindowsMediaPlayer() = default;

void TWindowsMediaPlayer::setEngineFactory(PlayerEngineFactory factory)
{
    // An empty factory restores libmpv rather than leaving creation with nothing to call.
    engineFactory() = factory ? std::move(factory) : defaultEngineFactory();
}

PlayerEngineFactory TWindowsMediaPlayer::defaultEngineFactory()
{
    return []() -> std::unique_ptr<PlayerEngine> { return MpvEngine::create(); };
}

void TWindowsMediaPlayer::fail(HResult code) const
{
    // When there is no engine, activation failed, so its reason becomes the description.
    const QString description = m_engine ? m_engine->errorString() : m_activationError;
    throw PlayerError(errorText(description, code), code);
}

void TWindowsMediaPlayer::setURL(const QString& location)
{
    if (!m_engine || !m_engine->play(location))
        fail(hr::fail);
}

QString TWindowsMediaPlayer::status() const
{
    return statusText(playbackStatus());
}

PlaybackStatus TWindowsMediaPlayer::playbackStatus() const
{
    PlaybackStatus status;
    if (!m_engine || !m_engine->readStatus(&status))
        fail(hr::fail);
    return status;
}

// The settings object stands for the full player interface: without it there is none to fetch.
std::unique_ptr<IWMPSettings> TWindowsMediaPlayer::settings() const
{
    if (!m_engine)
        fail(hr::fail);
    // With an empty description the text falls back to hr::noInterface's "Interface not
    // supported".
    if (!m_engine->hasPlayerInterface())
        throw PlayerError(errorText({}, hr::noInterface), hr::noInterface);
    // The settings object keeps a raw pointer to the engine the player owns, so it must not be
    // used after the player is gone.
    return std::unique_ptr<IWMPSettings>(new IWMPSettings(m_engine.get()));
}

void TWindowsMediaPlayer::close()
{
    if (!m_engine)
        fail(hr::fail);
    if (!m_engine->hasPlayerInterface())
        throw PlayerError(errorText({}, hr::noInterface), hr::noInterface);
    if (!m_engine->stop())
        fail(hr::fail);
}

void TWindowsMediaPlayer::contextMenuEvent(QContextMenuEvent* event)
{
    // Without a menu the event is ignored, so Qt passes it on to the parent widget.
    if (!m_popupMenu) {
        event->ignore();
        return;
    }
    m_popupMenu->popup(event->globalPos());
    event->accept();
}

} // namespace orvane
