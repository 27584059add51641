#pragma once

#include <QString>

#include <memory>

namespace orvane {

class Mpris;
class OrvaneApplication;
class Tcontrol_form;
class Tmain_form;

// The application object as the program makes it: the attributes that must precede it, and its title.
// The program, the tests and the benchmark driver all start this way.
std::unique_ptr<OrvaneApplication> createApplication(int& argc, char** argv);

// The two windows, reachable through main_form and control_form while this lives, and the player as the
// desktop's media controls see it. Construction throws what creating a window throws (a player that cannot be
// activated); no window and no global is left then.
class AppWindows {
public:
    AppWindows();
    ~AppWindows();
    AppWindows(const AppWindows&) = delete;
    AppWindows& operator=(const AppWindows&) = delete;

    Tmain_form* main() const { return m_main.get(); }
    Tcontrol_form* control() const { return m_control.get(); }
    Mpris* mpris() const { return m_mpris.get(); }

private:
    std::unique_ptr<Tmain_form> m_main;
    std::unique_ptr<Tcontrol_form> m_control;
    std::unique_ptr<Mpris> m_mpris;
};

// The box for a failure that escapes start-up: captioned "Application Error", shown before the program exits.
void showStartupError(const QString& text);

// The program: builds the application object and both windows, runs the loop and returns the exit code.
// An error that escapes start-up is shown in an "Application Error" box and gives exit code 1.
int run(int argc, char** argv);

} // namespace orvane
