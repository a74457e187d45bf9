#include "remote/QrCode.h"

#include <qrencode.h>

namespace remote {

QrCode qrCode(const QString &text)
{
    const QByteArray bytes = text.toUtf8();
    QRcode *encoded = QRcode_encodeString8bit(bytes.constData(), 0, QR_ECLEVEL_M);
    if (!encoded)
        return {};
    QrCode code;
    code.width = encoded->width;
    code.dark.resize(std::size_t(code.width) * std::size_t(code.width));
    // Bit 0 of each byte is the module's colour: 1 for dark.
    for (std::size_t i = 0; i < code.dark.size(); ++i)
        code.dark[i] = encoded->data[i] & 1;
    QRcode_free(encoded);
    return code;
}

QByteArray qrSvg(const QrCode &code)
{
    if (code.isNull())
        return {};
    constexpr int kQuiet = 4;
    const QByteArray side = QByteArray::number(code.width + 2 * kQuiet);
    // One path of unit squares, a run of dark modules in a row drawn as one
    // rectangle: a few kilobytes for a URL's code.
    QByteArray path;
    for (int y = 0; y < code.width; ++y) {
        for (int x = 0; x < code.width;) {
            if (!code.at(x, y)) {
                ++x;
                continue;
            }
            const int start = x;
            while (x < code.width && code.at(x, y))
                ++x;
            path += 'M' + QByteArray::number(start + kQuiet) + ' ' + QByteArray::number(y + kQuiet) + 'h'
                    + QByteArray::number(x - start) + "v1h-" + QByteArray::number(x - start) + 'z';
        }
    }
    return "<svg xmlns=\"http://www.w3.org/2000/svg\" viewBox=\"0 0 " + side + ' ' + side
           + "\" shape-rendering=\"crispEdges\">"
             "<rect width=\"100%\" height=\"100%\" fill=\"#fff\"/>"
             "<path fill=\"#000\" d=\""
           + path + "\"/></svg>\n";
}

} // namespace remote
