// A line of text rendered once with FreeType into a coverage mask, drawn on every frame.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace vhook {

struct TextMask {
    int Width = 0, Height = 0;
    std::vector<uint8_t> Alpha; // Width * Height, 0 = no ink
};

struct TextStyle {
    bool Bold = false, Italic = false, Underline = false, StrikeOut = false;
};

// Renders UTF-8 Text with the font file at PixelSize. False (reason in Error) when the font cannot be
// used.
bool RenderText(const std::string& Text, const std::string& FontFile, int PixelSize, TextStyle Style,
                TextMask& Out, std::string& Error);

} // namespace vhook
