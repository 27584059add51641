// A broadcaster's answer read for the stream address it names, and a refusal read for the server's message.
// Whatever the input, the address named is one absolute address with nothing around it, a message is one short
// line, and nothing beyond the answer cap is read.
#include "FuzzCheck.h"
#include "player/resolve/StreamAnswer.h"

#include <QUrl>

#include <cstdint>

using namespace orvane;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const QByteArray body = QByteArray::fromRawData(reinterpret_cast<const char*>(data), qsizetype(size));
    const StreamAnswer answer = readStreamAnswer(body);
    if (answer.namesStream()) {
        check(body.size() <= kAnswerMaxBytes && answer.text);
        check(QUrl(answer.address, QUrl::StrictMode).isValid());
        for (const QChar c : answer.address)
            check(!c.isSpace() && c.unicode() >= 0x20);
    }
    static const QString types[] = {QString(), QStringLiteral("application/json"), QStringLiteral("text/html")};
    const QString message = refusalMessage(body, types[size % 3]);
    check(message.size() <= 120 && !message.contains(u'\n'));
    return 0;
}
