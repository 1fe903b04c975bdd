/*
 * Turns one line of UTF-8 text into a coverage mask sized to fit it. The text is decoded to code
 * points, and FreeType renders them glyph by glyph along a pen that starts at x = 0. Glyph bitmaps
 * are collected first, because the mask's width is known only once the pen has passed the last
 * one. The mask is then allocated, and glyphs, underline and strike-out are stamped into it with
 * one clipping writer.
 */
#include "vhook/QuenbyHook/TextMask.h"

#include <ft2build.h>
#include FT_FREETYPE_H
#include FT_SYNTHESIS_H

#include <algorithm>

namespace vhook {

namespace {

std::vector<uint32_t> CodePoints(const std::string& S) {
    std::vector<uint32_t> Out;
    for (size_t I = 0; I < S.size();) {
        const uint8_t C = static_cast<uint8_t>(S[I]);
        // The lead byte's top bits give the length: 110 is two bytes, 1110 three, 11110 four. Zero
        // marks a stray continuation byte or an invalid lead; such a byte, or a sequence cut off
        // by the end of the text, yields U+FFFD and decoding resumes one byte later.
        int Len = C < 0x80 ? 1 : (C >> 5) == 6 ? 2 : (C >> 4) == 14 ? 3 : (C >> 3) == 30 ? 4 : 0;
        if (Len == 0 || I + Len > S.size()) {
            Out.push_back(0xFFFD);
            ++I;
            continue;
        }
        // The mask drops the length bits. For C3 A9, C3 & 1F is 3, and 3 << 6 | 29 gives E9 (hex).
        uint32_t V = Len == 1 ? C : C & (0x7F >> Len);
        for (int K = 1; K < Len; ++K)
            V = V << 6 | (static_cast<uint8_t>(S[I + K]) & 0x3F);
        Out.push_back(V);
        I += Len;
    }
    return Out;
}

// Owns the FreeType handles so that each return path releases them; the face goes before the
// library it belongs to.
struct FreeType {
    FT_Library Lib = nullptr;
    FT_Face Face = nullptr;
    ~FreeType() {
        if (Face)
            FT_Done_Face(Face);
        if (Lib)
            FT_Done_FreeType(Lib);
    }
};

} // namespace

bool RenderText(const std::string& Text, const std::string& FontFile, int PixelSize, TextStyle Style,
                TextMask& Out, std::string& Error) {
    FreeType Ft;
    if (FT_Init_FreeType(&Ft.Lib) || FT_New_Face(Ft.Lib, FontFile.c_str(), 0, &Ft.Face) ||
        FT_Set_Pixel_Sizes(Ft.Face, 0, static_cast<FT_UInt>(PixelSize))) {
        Error = "cannot use the font " + FontFile;
        return false;
    }
    FT_Face Face = Ft.Face;
    // Bold and slant are synthesised only when the face lacks them, otherwise a real bold file
    // would be thickened twice.
    const bool Embolden = Style.Bold && !(Face->style_flags & FT_STYLE_FLAG_BOLD);
    const bool Slant = Style.Italic && !(Face->style_flags & FT_STYLE_FLAG_ITALIC);
    if (Slant) {
        // 16.16 fixed point: 0x5000 is 0.3125, so a point 16 pixels above the baseline moves 5
        // pixels right. It must be set before the glyphs are loaded, as loading applies it.
        FT_Matrix Shear{0x10000, 0x5000, 0, 0x10000};
        FT_Set_Transform(Face, &Shear, nullptr);
    }
    const int Ascender = static_cast<int>(Face->size->metrics.ascender >> 6);
    // Metrics are in 1/64 pixel and the descender is negative below the baseline. The shift rounds
    // down, so -200 becomes -4 and then 4 rows.
    const int Descender = static_cast<int>(-(Face->size->metrics.descender >> 6));
    struct Glyph {
        int X, Y, W, H, Pitch;
        std::vector<uint8_t> Pixels;
    };
    std::vector<Glyph> Glyphs;
    int Pen = 0, Right = 0;
    for (uint32_t Cp : CodePoints(Text)) {
        if (FT_Load_Char(Face, Cp, FT_LOAD_DEFAULT))
            continue;
        if (Embolden)
            FT_GlyphSlot_Embolden(Face->glyph);
        if (FT_Render_Glyph(Face->glyph, FT_RENDER_MODE_NORMAL))
            continue;
        const FT_Bitmap& Bm = Face->glyph->bitmap;
        Glyph G{Pen + Face->glyph->bitmap_left,
                Ascender - Face->glyph->bitmap_top,
                static_cast<int>(Bm.width),
                static_cast<int>(Bm.rows),
                std::abs(Bm.pitch),
                {}};
        if (Bm.pixel_mode == FT_PIXEL_MODE_GRAY && Bm.buffer)
            for (int Row = 0; Row < G.H; ++Row) {
                // A negative pitch means rows stored bottom-up, so they are read from the last
                // one. Copying G.W bytes drops the row padding, and the copy is needed because the
                // next load reuses the glyph slot.
                const uint8_t* Src =
                    Bm.pitch > 0 ? Bm.buffer + Row * Bm.pitch : Bm.buffer + (G.H - 1 - Row) * G.Pitch;
                G.Pixels.insert(G.Pixels.end(), Src, Src + G.W);
            }
        Pen += static_cast<int>(Face->glyph->advance.x >> 6);
        // A slanted or overhanging glyph can reach past its advance, so its right edge counts as
        // well as the pen.
        Right = std::max({Right, Pen, G.X + G.W});
        Glyphs.push_back(std::move(G));
    }
    Out.Width = std::max(Right, 1);
    Out.Height = std::max(Ascender + Descender, 1);
    Out.Alpha.assign(static_cast<size_t>(Out.Width) * Out.Height, 0);
    auto Put = [&](int X, int Y, uint8_t A) {
        if (X >= 0 && Y >= 0 && X < Out.Width && Y < Out.Height) {
            uint8_t& D = Out.Alpha[static_cast<size_t>(Y) * Out.Width + X];
            // Keeping the larger value stops a glyph's empty margin from erasing a neighbour it
            // overlaps.
            D = std::max(D, A);
        }
    };
    for (const Glyph& G : Glyphs)
        for (int Y = 0; Y < G.H && !G.Pixels.empty(); ++Y)
            for (int X = 0; X < G.W; ++X)
                Put(G.X + X, G.Y + Y, G.Pixels[static_cast<size_t>(Y) * G.W + X]);
    const int Thickness = std::max(1, PixelSize / 14);
    auto Line = [&](int Top) {
        for (int Y = Top; Y < Top + Thickness; ++Y)
            for (int X = 0; X < Pen; ++X)
                Put(X, Y, 255);
    };
    // Underline sits halfway into the descender, held inside the mask: with ascender 15, descender
    // 4 and thickness 1 it is row min(17, 18) = 17.
    if (Style.Underline)
        Line(std::min(Ascender + std::max(1, Descender / 2), Out.Height - Thickness));
    if (Style.StrikeOut)
        Line(Ascender - Ascender * 3 / 10);
    return true;
}

} // namespace vhook
