// Image-and-text hook over Imlib2 (pictures of any kind Imlib2 reads, text through its FreeType fonts).
//   -i FILE          a picture to lay on the frame (its own transparency is kept)
//   -t TEXT          a line of text (UTF-8)
//   -F FONT/SIZE     the text's font and size, e.g. "Tahoma.ttf/16" (default DejaVuSans/16; families
//                    missing here fall back to DejaVu Sans)
//   -R, -G, -B       the text colour's components, 0..255 (default 255 each)
//   -x, -y           the top-left corner: expressions of W, H (frame), w, h (picture or text), N and t,
//                    e.g. "W-w" or "(W-w)*(0.5+0.5*sin(N/47*PI))" (default 0, 0)
// Imlib2 runs only while the hook is configured; every frame is drawn from the copy made then.
#include "engine/FrameHookModule.h"
#include "vhook/common/HookArgs.h"
#include "vhook/common/HookExpr.h"

#include <Imlib2.h>

#include <cstdio>
#include <cstring>
#include <mutex>
#include <new>
#include <vector>

namespace {

struct Layer {
    int Width = 0, Height = 0;
    std::vector<uint32_t> Argb; // 0xAARRGGBB, rows top-down
};

struct Context {
    Layer Picture, Text;
    vhook::Rgb TextColor{255, 255, 255};
    std::string X = "0", Y = "0";
    int64_t Frames = 0;
};

// Imlib2 keeps one global context: hooks of parallel tasks take turns.
std::mutex ImlibLock;

bool Fail(const std::string& Why) {
    std::fprintf(stderr, "imlib2: %s\n", Why.c_str());
    return false;
}

// Copies the context image's pixels and frees it.
void TakeImage(Imlib_Image Image, Layer& Out) {
    imlib_context_set_image(Image);
    Out.Width = imlib_image_get_width();
    Out.Height = imlib_image_get_height();
    const bool Alpha = imlib_image_has_alpha();
    const uint32_t* Data = imlib_image_get_data_for_reading_only();
    Out.Argb.assign(Data, Data + static_cast<size_t>(Out.Width) * Out.Height);
    if (!Alpha)
        for (uint32_t& P : Out.Argb)
            P |= 0xFF000000u;
    imlib_free_image();
}

bool LoadPicture(const std::string& File, Layer& Out) {
    Imlib_Load_Error Error = IMLIB_LOAD_ERROR_NONE;
    Imlib_Image Image = imlib_load_image_with_error_return(File.c_str(), &Error);
    if (!Image)
        return Fail("cannot load the picture " + File);
    TakeImage(Image, Out);
    return true;
}

bool RenderText(const std::string& Text, const std::string& FontSpec, Layer& Out) {
    std::string Name = FontSpec, Size = "16";
    const size_t Slash = FontSpec.find_last_of('/');
    if (Slash != std::string::npos) {
        Name = FontSpec.substr(0, Slash);
        Size = FontSpec.substr(Slash + 1);
    }
    int Points = 0;
    if (!vhook::ParseInt(Size, 1, 1000, Points))
        return Fail("bad font \"" + FontSpec + "\"");
    const std::string File = vhook::FindFontFile(Name, false);
    if (File.empty())
        return Fail("no font found for \"" + FontSpec + "\"");
    // Imlib2 names fonts by file stem and size, looked up in its font path.
    const size_t Dir = File.find_last_of('/');
    const std::string Folder = Dir == std::string::npos ? "." : File.substr(0, Dir);
    std::string Stem = Dir == std::string::npos ? File : File.substr(Dir + 1);
    Stem = Stem.substr(0, Stem.find_last_of('.'));
    imlib_add_path_to_font_path(Folder.c_str());
    Imlib_Font Font = imlib_load_font((Stem + "/" + std::to_string(Points)).c_str());
    imlib_remove_path_from_font_path(Folder.c_str());
    if (!Font)
        return Fail("cannot use the font " + File);
    imlib_context_set_font(Font);
    int W = 0, H = 0;
    imlib_get_text_size(Text.c_str(), &W, &H);
    W = W > 0 ? W : 1;
    H = H > 0 ? H : 1;
    Imlib_Image Image = imlib_create_image(W, H);
    if (!Image) {
        imlib_free_font();
        return Fail("no memory for the text");
    }
    imlib_context_set_image(Image);
    imlib_image_set_has_alpha(1);
    std::memset(imlib_image_get_data(), 0, static_cast<size_t>(W) * H * 4);
    imlib_image_put_back_data(imlib_image_get_data());
    imlib_context_set_color(255, 255, 255, 255);
    imlib_text_draw(0, 0, Text.c_str());
    imlib_free_font();
    TakeImage(Image, Out);
    return true;
}

bool Setup(Context& C, std::map<std::string, std::string>& A) {
    if (!A.count("i") && !A.count("t"))
        return Fail("give a picture (-i) or a text (-t)");
    uint8_t* Parts[] = {&C.TextColor.R, &C.TextColor.G, &C.TextColor.B};
    const char* Keys[] = {"R", "G", "B"};
    for (int I = 0; I < 3; ++I) {
        int V = 255;
        if (A.count(Keys[I]) && !vhook::ParseInt(A[Keys[I]], 0, 255, V))
            return Fail(std::string("-") + Keys[I] + " takes 0..255, not \"" + A[Keys[I]] + "\"");
        *Parts[I] = static_cast<uint8_t>(V);
    }
    if (A.count("x"))
        C.X = A["x"];
    if (A.count("y"))
        C.Y = A["y"];
    if (!vhook::ExprValid(C.X) || !vhook::ExprValid(C.Y))
        return Fail("bad position \"" + C.X + "\", \"" + C.Y + "\"");
    std::lock_guard<std::mutex> G(ImlibLock);
    if (A.count("i") && !LoadPicture(A["i"], C.Picture))
        return false;
    if (A.count("t") && !RenderText(A["t"], A.count("F") ? A["F"] : "DejaVuSans/16", C.Text))
        return false;
    return true;
}

void Draw(vhook::Canvas& Frame, const Layer& L, const vhook::Rgb* Tint, const Context& C, double N,
          int64_t Pts) {
    if (L.Argb.empty())
        return;
    const vhook::ExprVars V{
        double(Frame.Width()), double(Frame.Height()), double(L.Width), double(L.Height), N, Pts / 1e6};
    const int X0 = vhook::RoundPos(vhook::ExprEval(C.X, V)), Y0 = vhook::RoundPos(vhook::ExprEval(C.Y, V));
    for (int Y = 0; Y < L.Height; ++Y)
        for (int X = 0; X < L.Width; ++X) {
            const uint32_t P = L.Argb[static_cast<size_t>(Y) * L.Width + X];
            const vhook::Rgb Own{static_cast<uint8_t>(P >> 16), static_cast<uint8_t>(P >> 8),
                                 static_cast<uint8_t>(P)};
            Frame.Blend(X0 + X, Y0 + Y, Tint ? *Tint : Own, static_cast<int>(P >> 24));
        }
}

} // namespace

extern "C" TRX_HOOK_API int Configure(void** ctxp, int argc, char* argv[]) {
    std::map<std::string, std::string> A;
    if (!vhook::ParseArgs("imlib2", argc, argv,
                          {{"i", true},
                           {"t", true},
                           {"F", true},
                           {"R", true},
                           {"G", true},
                           {"B", true},
                           {"x", true},
                           {"y", true}},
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
    Draw(Frame, C->Picture, nullptr, *C, N, pts);
    Draw(Frame, C->Text, &C->TextColor, *C, N, pts);
}

extern "C" TRX_HOOK_API void Release(void* ctx) {
    delete static_cast<Context*>(ctx);
}
