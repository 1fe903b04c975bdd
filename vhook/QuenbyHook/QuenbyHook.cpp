// Demo image-and-text hook: a BMP picture and/or a line of text on every frame.
//   -i FILE         the picture (24- or 32-bit BMP)
//   -mc RRGGBB      mask colour: picture pixels of this colour are left out (none when not given)
//   -ix, -iy        the picture's top-left corner (default 0, 0)
//   -t TEXT         the text (UTF-8)
//   -tx, -ty        the text's top-left corner (default 10, 10)
//   -fc RRGGBB      text colour (default FFFFFF)
//   -fn NAME        font family or file (default Tahoma; families missing here fall back to DejaVu Sans)
//   -fs SIZE        text height in pixels (default 16)
//   -fst STYLE      any of B (bold), I (italic), U (underline), S (strike-out)
// Positions are expressions of W, H (frame), w, h (picture or text), N and t, e.g. "W-w-10".
#include "engine/FrameHookModule.h"
#include "vhook/QuenbyHook/BmpReader.h"
#include "vhook/QuenbyHook/TextMask.h"
#include "vhook/common/HookArgs.h"
#include "vhook/common/HookExpr.h"

#include <cctype>
#include <cstdio>
#include <new>

namespace {

struct Context {
    bool HasPicture = false, HasMask = false, HasText = false;
    vhook::BmpPicture Picture;
    vhook::Rgb Mask;
    std::string Ix = "0", Iy = "0";
    vhook::TextMask Text;
    vhook::Rgb TextColor{255, 255, 255};
    std::string Tx = "10", Ty = "10";
    int64_t Frames = 0;
};

bool Setup(Context& C, std::map<std::string, std::string>& A) {
    std::string Error;
    auto Fail = [](const std::string& Why) {
        std::fprintf(stderr, "QuenbyHook: %s\n", Why.c_str());
        return false;
    };
    if (!A.count("i") && !A.count("t"))
        return Fail("give a picture (-i) or a text (-t)");
    if (A.count("i")) {
        if (!vhook::ReadBmp(A["i"], C.Picture, Error))
            return Fail(Error);
        C.HasPicture = true;
    }
    if (A.count("mc")) {
        if (!vhook::ParseHexColor(A["mc"], C.Mask))
            return Fail("bad mask colour \"" + A["mc"] + "\"");
        C.HasMask = true;
    }
    if (A.count("fc") && !vhook::ParseHexColor(A["fc"], C.TextColor))
        return Fail("bad text colour \"" + A["fc"] + "\"");
    for (auto [Key, Field] : {std::pair{"ix", &C.Ix}, {"iy", &C.Iy}, {"tx", &C.Tx}, {"ty", &C.Ty}}) {
        if (A.count(Key))
            *Field = A[Key];
        if (!vhook::ExprValid(*Field))
            return Fail("bad position \"" + *Field + "\"");
    }
    if (A.count("t")) {
        int Size = 16;
        if (A.count("fs") && !vhook::ParseInt(A["fs"], 1, 1000, Size))
            return Fail("bad font size \"" + A["fs"] + "\"");
        vhook::TextStyle Style;
        for (char Ch : A.count("fst") ? A["fst"] : std::string()) {
            switch (std::toupper(static_cast<unsigned char>(Ch))) {
            case 'B':
                Style.Bold = true;
                break;
            case 'I':
                Style.Italic = true;
                break;
            case 'U':
                Style.Underline = true;
                break;
            case 'S':
                Style.StrikeOut = true;
                break;
            default:
                return Fail("bad font style \"" + A["fst"] + "\"");
            }
        }
        const std::string Font = vhook::FindFontFile(A.count("fn") ? A["fn"] : "Tahoma", Style.Bold);
        if (Font.empty())
            return Fail("no font found");
        if (!vhook::RenderText(A["t"], Font, Size, Style, C.Text, Error))
            return Fail(Error);
        C.HasText = true;
    }
    return true;
}

} // namespace

extern "C" TRX_HOOK_API int Configure(void** ctxp, int argc, char* argv[]) {
    std::map<std::string, std::string> A;
    if (!vhook::ParseArgs("QuenbyHook", argc, argv,
                          {{"i", true},
                           {"mc", true},
                           {"ix", true},
                           {"iy", true},
                           {"t", true},
                           {"tx", true},
                           {"ty", true},
                           {"fc", true},
                           {"fn", true},
                           {"fs", true},
                           {"fst", true}},
                          A))
        return -1;
    auto* C = new (std::nothrow) Context;
    if (!C)
        return -1;
    if (!Setup(*C, A)) {
        delete C;
        return -1;
    }
    *ctxp = C;
    return 0;
}

extern "C" TRX_HOOK_API void Process(void* ctx, FrameHookPicture* picture, int pix_fmt, int width, int height,
                                     int64_t pts) {
    auto* C = static_cast<Context*>(ctx);
    if (!C)
        return;
    const double N = static_cast<double>(C->Frames++);
    vhook::Canvas Frame(picture, pix_fmt, width, height);
    if (!Frame.Supported())
        return;
    if (C->HasPicture) {
        const vhook::BmpPicture& P = C->Picture;
        const vhook::ExprVars V{double(width), double(height), double(P.Width), double(P.Height), N,
                                pts / 1e6};
        const int X0 = vhook::RoundPos(vhook::ExprEval(C->Ix, V)),
                  Y0 = vhook::RoundPos(vhook::ExprEval(C->Iy, V));
        for (int Y = 0; Y < P.Height; ++Y)
            for (int X = 0; X < P.Width; ++X) {
                const vhook::Rgb Px = P.Pixels[static_cast<size_t>(Y) * P.Width + X];
                if (C->HasMask && Px.R == C->Mask.R && Px.G == C->Mask.G && Px.B == C->Mask.B)
                    continue;
                Frame.Blend(X0 + X, Y0 + Y, Px, 255);
            }
    }
    if (C->HasText) {
        const vhook::TextMask& T = C->Text;
        const vhook::ExprVars V{double(width), double(height), double(T.Width), double(T.Height), N,
                                pts / 1e6};
        const int X0 = vhook::RoundPos(vhook::ExprEval(C->Tx, V)),
                  Y0 = vhook::RoundPos(vhook::ExprEval(C->Ty, V));
        for (int Y = 0; Y < T.Height; ++Y)
            for (int X = 0; X < T.Width; ++X)
                Frame.Blend(X0 + X, Y0 + Y, C->TextColor, T.Alpha[static_cast<size_t>(Y) * T.Width + X]);
    }
}

extern "C" TRX_HOOK_API void Release(void* ctx) {
    delete static_cast<Context*>(ctx);
}
