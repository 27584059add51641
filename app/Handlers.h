#pragma once

#include <QString>

#include <exception>

namespace orvane {

// The text of the exception being handled, as the error box words it; call only inside a catch block.
QString failureText();

// Event handlers and the error box. A handler runs through runHandler: a failure ends it there, at its own
// boundary, and is shown in the application's error box; no exception travels on through Qt's code.
//
// A handler may set off another handler synchronously, e.g. by moving a slider whose change signal has a
// handler. It makes that call through callNested: a failure of the inner handler is parked while Qt's signal
// code returns, and is thrown again from callNested, so that it ends the outer handler as well.
class Handlers {
public:
    template <typename Handler> static void runHandler(Handler&& handler) noexcept
    {
        try {
            handler();
        } catch (...) {
            failed();
        }
    }

    template <typename Call> static void callNested(Call&& call)
    {
        const Nesting nesting;
        call();
        nesting.rethrowParked();
    }

private:
    // While it lives, failing handlers park their failure instead of showing it; the first one is kept.
    class Nesting {
    public:
        Nesting();
        ~Nesting();
        Nesting(const Nesting&) = delete;
        Nesting& operator=(const Nesting&) = delete;
        void rethrowParked() const;

    private:
        std::exception_ptr m_outerParked;
    };

    static void failed();

    static int s_depth;
    static std::exception_ptr s_parked;
};

} // namespace orvane
