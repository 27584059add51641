#include "app/OrvaneApplication.h"

#include <QMessageBox>

namespace orvane {

OrvaneApplication::OrvaneApplication(int& argc, char** argv)
    : QApplication(argc, argv)
{
    // The windows hide to the tray; only the Close command or the session's end quits.
    setQuitOnLastWindowClosed(false);
}

OrvaneApplication* OrvaneApplication::instance()
{
    return qobject_cast<OrvaneApplication*>(QCoreApplication::instance());
}

QString OrvaneApplication::boxText(const QString& text)
{
    if (text.isEmpty() || text.back() <= QChar(u'.'))
        return text;
    return text + u'.';
}

void OrvaneApplication::showException(const QString& text)
{
    if (m_showingError)
        return;
    m_showingError = true;
    QMessageBox box(QMessageBox::Critical, m_title, boxText(text), QMessageBox::Ok);
    // An error's words may come from a station's server: never read as markup.
    box.setTextFormat(Qt::PlainText);
    box.setObjectName(QStringLiteral("orvaneErrorBox"));
    box.exec();
    m_showingError = false;
}

} // namespace orvane
