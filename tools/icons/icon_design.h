#pragma once

// The application's icon design at any size: a teal tile with rounded corners on a transparent
// canvas, and the white brand glyph (two half rings, "dome over bowl") in its middle.

#include <cstdint>
#include <vector>

namespace vandrel::icons {

// size x size pixels, rows top to bottom, each red, green, blue, alpha; alpha not premultiplied.
// Tile edges keep the teal colour with partial alpha; glyph edges are opaque mixes of white and
// teal.
std::vector<std::uint8_t> draw_icon(int size);

}  // namespace vandrel::icons
