#pragma once

#include "player/PlayerEngine.h"

#include <QByteArray>
#include <QWidget>

#include <cstdint>
#include <memory>
#include <stdexcept>

class QMenu;

namespace orvane {

// Result codes of the player's operations, in the COM style its callers' error wording is built on: zero is
// success, S_FALSE (1) a partial success, negative values failures.
using HResult = std::int32_t;

namespace hr {
constexpr HResult ok = 0;
constexpr HResult falseResult = 1;
constexpr HResult notImplemented = static_cast<HResult>(0x80004001);
constexpr HResult noInterface = static_cast<HResult>(0x80004002);
constexpr HResult pointer = static_cast<HResult>(0x80004003);
constexpr HResult abort = static_cast<HResult>(0x80004004);
constexpr HResult fail = static_cast<HResult>(0x80004005);
constexpr HResult unexpected = static_cast<HResult>(0x8000FFFF);
constexpr HResult outOfMemory = static_cast<HResult>(0x8007000E);
constexpr HResult invalidArg = static_cast<HResult>(0x80070057);
} // namespace hr

// A failed player call. Its text follows the rule of errorText().
class PlayerError : public std::runtime_error {
public:
    PlayerError(const QString& text, HResult code);
    QString text() const { return m_text; }
    HResult code() const { return m_code; }

private:
    QString m_text;
    HResult m_code;
};

// The wording of a failed call: the player's own description, else the system's description of the
// code (both without trailing blanks, control characters and periods), else "OLE error XXXXXXXX".
QString errorText(const QString& playerDescription, HResult code);
// The system's description of a result code, or an empty text for an unknown code.
QString systemDescription(HResult code);

// The player's saved state as loaded at creation: 23 typed values and the extent.
struct PersistedState {
    struct Value {
        enum class Type { Int = 3, Double = 5, Text = 8, Bool = 11 } type = Type::Int;
        qint32 intValue = 0;
        double doubleValue = 0;
        bool boolValue = false;
        QString textValue;
    };
    QList<Value> values;
    qint32 extentX = 0; // 0.01 mm
    qint32 extentY = 0;

    // Throws PlayerError when the bytes are not a complete, well-formed state.
    static PersistedState parse(const QByteArray& bytes);
    QString uiMode() const;
    int volume() const;
    bool mute() const;
    bool autoStart() const;
};

class TWindowsMediaPlayer;

// The settings object: fetched afresh from the player for each use.
class IWMPSettings {
public:
    int volume() const;
    void setVolume(int volume);

private:
    friend class TWindowsMediaPlayer;
    explicit IWMPSettings(PlayerEngine* engine)
        : m_engine(engine)
    {
    }
    PlayerEngine* m_engine;
};

// The embedded player: hosts the engine's video surface over its whole area and offers the few
// operations the windows call. Every failed operation throws PlayerError; a player that could not be made
// says why in activationError() and does nothing else.
class TWindowsMediaPlayer : public QWidget {
    Q_OBJECT
public:
    explicit TWindowsMediaPlayer(QWidget* parent = nullptr);
    ~TWindowsMediaPlayer() override;

    // Empty when the player was made; else the reason it could not be, which ends the program's start.
    QString activationError() const { return m_activationError; }

    // Engines made from here on come from this factory (the program uses libmpv; tests inject faults).
    static void setEngineFactory(PlayerEngineFactory factory);
    static PlayerEngineFactory defaultEngineFactory();

    void setURL(const QString& location);
    // The status, worded for the tray.
    QString status() const;
    // The same as a value; what statusChanged() last carried.
    PlaybackStatus playbackStatus() const;
    std::unique_ptr<IWMPSettings> settings() const;
    void close();

    void setPopupMenu(QMenu* menu) { m_popupMenu = menu; }
    QMenu* popupMenu() const { return m_popupMenu; }

signals:
    void statusChanged(const orvane::PlaybackStatus& status);
    // The engine has started; from now on a station opens without a start-up wait.
    void engineReady();
    // The volume was set through settings(), by any of the player's users; it is now this, 0 to 100.
    void volumeChanged(int volume);

protected:
    void contextMenuEvent(QContextMenuEvent* event) override;

private:
    void activate();
    [[noreturn]] void fail(HResult code) const;

    std::unique_ptr<PlayerEngine> m_engine;
    QString m_activationError;
    QMenu* m_popupMenu = nullptr;
};

} // namespace orvane
