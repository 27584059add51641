#include "app/Handlers.h"

#include "app/OrvaneApplication.h"
#include "player/WMPLib_TLB.h"

#include <utility>

namespace orvane {

int Handlers::s_depth = 0;
std::exception_ptr Handlers::s_parked;

QString failureText()
{
    try {
        throw;
    } catch (const PlayerError& e) {
        return e.text();
    } catch (const std::exception& e) {
        return QString::fromUtf8(e.what());
    } catch (...) {
        return QStringLiteral("Unknown error");
    }
}

void Handlers::failed()
{
    if (s_depth > 0) {
        if (!s_parked)
            s_parked = std::current_exception();
        return;
    }
    const QString text = failureText();
    if (auto* app = OrvaneApplication::instance())
        app->showException(text);
}

// A failure parked by an enclosing call belongs to that call; it is set aside meanwhile and put back after.
Handlers::Nesting::Nesting()
    : m_outerParked(std::exchange(s_parked, nullptr))
{
    ++s_depth;
}

Handlers::Nesting::~Nesting()
{
    --s_depth;
    s_parked = m_outerParked;
}

void Handlers::Nesting::rethrowParked() const
{
    if (std::exception_ptr failure = std::exchange(s_parked, nullptr))
        std::rethrow_exception(failure);
}

} // namespace orvane
