#pragma once
// A text as a QR code (libqrencode, 8-bit mode, error correction M: a
// screen across a room is read at an angle and through glare), and that
// code drawn as SVG for the room's screen, which a browser scales to any
// size without blurring the modules.

#include <QByteArray>
#include <QString>
#include <vector>

namespace remote {

struct QrCode {
    // Modules a side, without the quiet zone; 0 when the text did not fit.
    int width = 0;
    // Row by row, true for a dark module.
    std::vector<bool> dark;

    bool isNull() const { return width == 0; }
    bool at(int x, int y) const { return dark[std::size_t(y) * std::size_t(width) + std::size_t(x)]; }
};

QrCode qrCode(const QString &text);

// Dark modules on white with the four-module quiet zone readers need, one
// unit a module; empty for a null code.
QByteArray qrSvg(const QrCode &code);

} // namespace remote
