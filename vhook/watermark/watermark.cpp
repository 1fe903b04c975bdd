// Watermark hook: lays a GIF picture onto every frame.
//   -f FILE   the picture (GIF)
//   -m MODE   0: the picture's difference from mid-grey lightens or darkens the frame (grey leaves it
//                as it is), so the mark shows through as an emboss;
//             1: the picture's pixels replace the frame's, except those of the key colour (the
//                picture's top-left pixel) and transparent ones.            (default 0)
//   -x, -y    where its top-left corner goes: expressions of W, H (frame), w, h (picture), N, t
//             (default W-w-10 and H-h-10: 10 pixels from the right and bottom edges)
#include "engine/FrameHookModule.h"
#include "vhook/common/HookArgs.h"
#include "vhook/common/HookExpr.h"
#include "vhook/watermark/GifReader.h"

#include <cstdio>
#include <new>
#include <vector>

namespace {

struct Context {
    vhook::GifPicture Mark;
    int Mode = 0;
    std::string X = "W-w-10", Y = "H-h-10";
    int64_t Frames = 0;
    std::vector<vhook::Rgb> Under; // mode 0: the frame's colours under the picture, read before drawing
};

} // namespace

extern "C" TRX_HOOK_API int Configure(void** ctxp, int argc, char* argv[]) {
    std::map<std::string, std::string> A;
    if (!vhook::ParseArgs("watermark", argc, argv, {{"f", true}, {"m", true}, {"x", true}, {"y", true}}, A))
        return -1;
    auto* C = new (std::nothrow) Context;
    if (!C)
        return -1;
    std::string Error;
    if (!A.count("f")) {
        std::fprintf(stderr, "watermark: no picture given (-f)\n");
    } else if (!vhook::ReadGif(A["f"], C->Mark, Error)) {
        std::fprintf(stderr, "watermark: %s\n", Error.c_str());
    } else if (A.count("m") && !vhook::ParseInt(A["m"], 0, 1, C->Mode)) {
        std::fprintf(stderr, "watermark: mode must be 0 or 1, not \"%s\"\n", A["m"].c_str());
    } else {
        if (A.count("x"))
            C->X = A["x"];
        if (A.count("y"))
            C->Y = A["y"];
        if (vhook::ExprValid(C->X) && vhook::ExprValid(C->Y)) {
            *ctxp = C;
            return 0;
        }
        std::fprintf(stderr, "watermark: bad position \"%s\", \"%s\"\n", C->X.c_str(), C->Y.c_str());
    }
    delete C;
    return -1;
}

extern "C" TRX_HOOK_API void Process(void* ctx, FrameHookPicture* picture, int pix_fmt, int width, int height,
                                     int64_t pts) {
    auto* C = static_cast<Context*>(ctx);
    if (!C)
        return;
    vhook::Canvas Frame(picture, pix_fmt, width, height);
    const vhook::GifPicture& M = C->Mark;
    const vhook::ExprVars V{double(width),    double(height),      double(M.Width),
                            double(M.Height), double(C->Frames++), pts / 1e6};
    if (!Frame.Supported())
        return;
    const int X0 = vhook::RoundPos(vhook::ExprEval(C->X, V)), Y0 = vhook::RoundPos(vhook::ExprEval(C->Y, V));
    const vhook::Rgb Key = M.Pixels.empty() ? vhook::Rgb{} : M.Pixels[0];
    // Drawing a pixel changes the colour its whole chroma block shares: mode 0 reads every pixel
    // under the picture first, so each is embossed from the frame's own colour, not its neighbour's.
    if (C->Mode == 0) {
        C->Under.resize(M.Pixels.size());
        for (int Y = 0; Y < M.Height; ++Y)
            for (int X = 0; X < M.Width; ++X)
                C->Under[static_cast<size_t>(Y) * M.Width + X] = Frame.Get(X0 + X, Y0 + Y);
    }
    for (int Y = 0; Y < M.Height; ++Y) {
        if (Y0 + Y < 0 || Y0 + Y >= height)
            continue;
        for (int X = 0; X < M.Width; ++X) {
            if (X0 + X < 0 || X0 + X >= width)
                continue;
            const size_t At = static_cast<size_t>(Y) * M.Width + X;
            if (M.Transparent[At])
                continue;
            const vhook::Rgb P = M.Pixels[At];
            if (C->Mode == 1) {
                if (P.R != Key.R || P.G != Key.G || P.B != Key.B)
                    Frame.Blend(X0 + X, Y0 + Y, P, 255);
                continue;
            }
            if (P.R == 128 && P.G == 128 && P.B == 128)
                continue;
            const vhook::Rgb F = C->Under[At];
            auto Add = [](int A, int D) {
                return static_cast<uint8_t>(A + D < 0 ? 0 : A + D > 255 ? 255 : A + D);
            };
            Frame.Blend(X0 + X, Y0 + Y, {Add(F.R, P.R - 128), Add(F.G, P.G - 128), Add(F.B, P.B - 128)}, 255);
        }
    }
}

extern "C" TRX_HOOK_API void Release(void* ctx) {
    delete static_cast<Context*>(ctx);
}
