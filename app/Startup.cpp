#include "app/Startup.h"

#include "app/Branding.h"
#include "app/Handlers.h"
#include "app/Mpris.h"
#include "app/OrvaneApplication.h"
#include "app/Unit1.h"
#include "control/Unit2.h"

#include <QMessageBox>

namespace orvane {

std::unique_ptr<OrvaneApplication> createApplication(int& argc, char** argv)
{
    // Compiled shaders would otherwise be cached under ~/.cache; the program keeps nothing between runs.
    QCoreApplication::setAttribute(Qt::AA_DisableShaderDiskCache);
    auto app = std::make_unique<OrvaneApplication>(argc, argv);
    app->setTitle(QString::fromUtf8(branding::applicationTitle));
    return app;
}

AppWindows::AppWindows()
{
    // Published one by one: the panel's constructor already reaches the main window through main_form.
    // On a failure the destructor does not run; the members and the globals are undone here.
    try {
        m_main = std::make_unique<Tmain_form>();
        main_form = m_main.get();
        m_control = std::make_unique<Tcontrol_form>();
        control_form = m_control.get();
        m_mpris = std::make_unique<Mpris>(m_main.get(), m_control.get());
    } catch (...) {
        m_mpris.reset();
        control_form = nullptr;
        m_control.reset();
        main_form = nullptr;
        m_main.reset();
        throw;
    }
}

AppWindows::~AppWindows()
{
    // The media controls go first, then the panel: both use the main window's player.
    m_mpris.reset();
    control_form = nullptr;
    m_control.reset();
    main_form = nullptr;
    m_main.reset();
}

void showStartupError(const QString& text)
{
    QMessageBox box(QMessageBox::Critical, QStringLiteral("Application Error"), OrvaneApplication::boxText(text),
                    QMessageBox::Ok);
    box.setTextFormat(Qt::PlainText);
    box.setObjectName(QStringLiteral("orvaneStartupErrorBox"));
    box.exec();
}

int run(int argc, char** argv)
{
    const std::unique_ptr<OrvaneApplication> app = createApplication(argc, argv);
    // The windows belong to the application and go before it: the tray icon leaves the notification area
    // and the player is released on the way out.
    std::unique_ptr<AppWindows> windows;
    try {
        windows = std::make_unique<AppWindows>();
    } catch (...) {
        showStartupError(failureText());
        return 1;
    }
    main_form->show();
    return app->exec();
}

} // namespace orvane
