#include "engine/FFUtils.h"

#include "engine/FFmpegLogger.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>

namespace trx {

namespace {

// Flag word per media type of the codec contexts; 0 matches every option of the name.
constexpr int kTypeFlags[kCodecOptTypes] = {AV_OPT_FLAG_VIDEO_PARAM, AV_OPT_FLAG_AUDIO_PARAM, 0,
                                            AV_OPT_FLAG_SUBTITLE_PARAM, 0};

bool IsBlank(const std::string& S) {
    return std::all_of(S.begin(), S.end(), [](char C) { return static_cast<unsigned char>(C) <= 32; });
}

std::string Trim(const char* S) {
    if (!S)
        return {};
    std::string T = S;
    size_t B = 0, E = T.size();
    while (B < E && static_cast<unsigned char>(T[B]) <= 32)
        ++B;
    while (E > B && static_cast<unsigned char>(T[E - 1]) <= 32)
        --E;
    return T.substr(B, E - B);
}

// Marks a found option in a flag word, so that an option without flag bits still counts as found.
constexpr int kFoundBit = 0x40000000;

// Sets Value on Obj when the object itself has an option Name; the option found goes to *Found.
int SetIfKnown(void* Obj, const char* Name, const char* Value, const AVOption** Found) {
    const AVOption* O = ffapi::av_opt_find(Obj, Name, nullptr, 0, 0);
    if (!O)
        return 0;
    *Found = O;
    return ffapi::av_opt_set(Obj, Name, Value, 0);
}

// Flags of a private option Name among Cls's children that has all bits of Mask. Encoding and
// decoding options of the same name may differ, so both directions are looked up and joined.
// 0: none; else the flags with kFoundBit.
int FindChildOptionFlags(const AVClass* Cls, const char* Name, int Mask) {
    const int Search = AV_OPT_SEARCH_CHILDREN | AV_OPT_SEARCH_FAKE_OBJ;
    int Flags = 0;
    bool Found = false;
    for (int Dir : {AV_OPT_FLAG_ENCODING_PARAM, AV_OPT_FLAG_DECODING_PARAM}) {
        if (const AVOption* O = ffapi::av_opt_find(&Cls, Name, nullptr, Mask | Dir, Search)) {
            Flags |= O->flags;
            Found = true;
        }
    }
    if (!Found) {
        if (const AVOption* O = ffapi::av_opt_find(&Cls, Name, nullptr, Mask, Search)) {
            Flags = O->flags;
            Found = true;
        }
    }
    return Found ? (Flags | kFoundBit) : 0;
}

// Checks Value on a scratch context of the named encoder. Returns the library's result.
int CheckOnCodec(const AVCodec* Codec, const char* Name, const char* Value) {
    AVCodecContext* Ctx = ffapi::avcodec_alloc_context3(Codec);
    if (!Ctx)
        return AVERROR(ENOMEM);
    int Ret = Ctx->priv_data ? ffapi::av_opt_set(Ctx->priv_data, Name, Value, 0) : AVERROR_OPTION_NOT_FOUND;
    ffapi::avcodec_free_context(&Ctx);
    return Ret;
}

// Checks Value on a scratch context of the named muxer.
int CheckOnMuxer(const AVOutputFormat* Muxer, const char* Name, const char* Value) {
    AVFormatContext* Ctx = nullptr;
    int Ret = ffapi::avformat_alloc_output_context2(&Ctx, Muxer, nullptr, nullptr);
    if (Ret < 0 || !Ctx)
        return Ret < 0 ? Ret : AVERROR(ENOMEM);
    Ret = Ctx->priv_data ? ffapi::av_opt_set(Ctx->priv_data, Name, Value, 0) : AVERROR_OPTION_NOT_FOUND;
    ffapi::avformat_free_context(Ctx);
    return Ret;
}

void RememberPrivate(TOptionContexts& Opts, int Index, const std::string& Name, const std::string& Value,
                     int Flags) {
    ffapi::av_dict_set(&Opts.PrivOpts[Index], Name.c_str(), Value.c_str(), 0);
    Opts.PrivFlags[Index][Name] = Flags & ~kFoundBit;
}

// Private options of codecs, then of formats: the named encoder or muxer first, else all of them.
// Returns whether the name was found; *Ret receives a refusal of the value by a named one.
bool SetPrivateOption(TOptionContexts& Opts, const std::string& Name, const std::string& Value, int* Ret) {
    const char* N = Name.c_str();
    bool Found = false;
    for (int T = 0; T < kCodecOptTypes && *Ret >= 0; ++T) {
        const int Mask = kTypeFlags[T];
        int Flags = 0;
        const AVCodec* Codec = Opts.PrivCodec[T];
        if (Codec && Codec->priv_class) {
            if (const AVOption* O = ffapi::av_opt_find(const_cast<const AVClass**>(&Codec->priv_class), N,
                                                       nullptr, Mask, AV_OPT_SEARCH_FAKE_OBJ)) {
                Flags = O->flags | kFoundBit;
                *Ret = CheckOnCodec(Codec, N, Value.c_str());
            }
        }
        if (!Flags)
            Flags = FindChildOptionFlags(ffapi::avcodec_get_class(), N, Mask);
        if (!Flags)
            continue;
        Found = true;
        if (*Ret >= 0)
            RememberPrivate(Opts, T, Name, Value, Flags);
    }
    if (Found)
        return true;

    int Flags = 0;
    const AVOutputFormat* Muxer = Opts.PrivMuxer;
    if (Muxer && Muxer->priv_class) {
        if (const AVOption* O = ffapi::av_opt_find(const_cast<const AVClass**>(&Muxer->priv_class), N,
                                                   nullptr, 0, AV_OPT_SEARCH_FAKE_OBJ)) {
            Flags = O->flags | kFoundBit;
            *Ret = CheckOnMuxer(Muxer, N, Value.c_str());
        }
    }
    if (!Flags)
        Flags = FindChildOptionFlags(ffapi::avformat_get_class(), N, 0);
    if (!Flags)
        return false;
    if (*Ret >= 0)
        RememberPrivate(Opts, kFormatPrivOpts, Name, Value, Flags);
    return true;
}

// Whether a scaler context converts Width x Height from Src to Dst. The library's own cache
// compares its flags too, which it changes itself while initialising for many conversions (RGB
// output among them), so it would make a new context for every picture.
bool ScalerFits(SwsContext* Ctx, int Width, int Height, AVPixelFormat Src, AVPixelFormat Dst) {
    if (!Ctx)
        return false;
    auto Is = [Ctx](const char* Name, int64_t Want) {
        int64_t V = 0;
        return ffapi::av_opt_get_int(Ctx, Name, 0, &V) >= 0 && V == Want;
    };
    return Is("srcw", Width) && Is("srch", Height) && Is("dstw", Width) && Is("dsth", Height) &&
           Is("src_format", Src) && Is("dst_format", Dst);
}

} // namespace

std::string PrintError(const std::string& FileName, int Err) {
    const char* Text;
    if (Err == AVERROR(EILSEQ) || Err == AVERROR_INVALIDDATA)
        Text = ": Unknown format";
    else if (Err == AVERROR(EDOM))
        Text = ": Incorrect image filename syntax.\r\n"
               "Use '%d' to specify the image number:\r\n"
               "  for img1.jpg, img2.jpg, ..., use 'img%d.jpg';\r\n"
               "  for img001.jpg, img002.jpg, ..., use 'img%03d.jpg'.";
    else if (Err == AVERROR(EINVAL))
        Text = ": Error while parsing header";
    else if (Err == AVERROR(ENOMEM))
        Text = ": memory allocation error occurred";
    else if (Err == AVERROR(EIO))
        Text = ": I/O error occurred\r\nUsually that means that input file is truncated and/or corrupted.";
    else if (Err == AVERROR(ENOENT))
        Text = ": no such file or directory";
    else {
        const std::string System = SystemErrorText(Err);
        return FileName + (System.empty() ? ": Error while opening file" : ": " + System);
    }
    return FileName + Text;
}

std::string SystemErrorText(int Err) {
    if (Err >= 0)
        return {};
    char Buf[256] = {};
    // The system's numbers need no library (the texts are also given before it is loaded); the
    // library's own codes (end of file, its tags) only it knows.
    if (Err > -4096) {
        const std::string Text = strerror_r(-Err, Buf, sizeof Buf);
        return Text.rfind("Unknown error", 0) == 0 ? std::string() : Text;
    }
    if (!ffapi::av_strerror || ffapi::av_strerror(Err, Buf, sizeof Buf) < 0)
        return {};
    return Buf;
}

std::string WriteErrorText(const std::string& Where, int Err) {
    const std::string System = SystemErrorText(Err);
    return Where + ": " + (System.empty() ? "error " + std::to_string(Err) : System);
}

void ClearOptionContexts(TOptionContexts& Opts) {
    Opts.OptNames.clear();
    Opts.OptTypes.clear();
    Opts.OptNameCount = 0;
    for (auto& C : Opts.CodecOpts)
        C = nullptr;
    Opts.FormatOpts = nullptr;
    Opts.SwsOpts = nullptr;
    for (auto& D : Opts.PrivOpts)
        D = nullptr;
    for (auto& F : Opts.PrivFlags)
        F.clear();
    for (auto& C : Opts.PrivCodec)
        C = nullptr;
    Opts.PrivMuxer = nullptr;
}

void InitOpts(TOptionContexts& Opts, int SwsFlags) {
    UninitOpts(Opts);
    for (int T = 0; T < kCodecOptTypes; ++T) {
        Opts.CodecOpts[T] = ffapi::avcodec_alloc_context3(nullptr);
        if (Opts.CodecOpts[T])
            Opts.CodecOpts[T]->codec_type = static_cast<AVMediaType>(T);
    }
    Opts.FormatOpts = ffapi::avformat_alloc_context();
    // Only an option holder: never initialised for scaling.
    Opts.SwsOpts = ffapi::sws_alloc_context();
    if (Opts.SwsOpts) {
        ffapi::av_opt_set_int(Opts.SwsOpts, "srcw", 16, 0);
        ffapi::av_opt_set_int(Opts.SwsOpts, "srch", 16, 0);
        ffapi::av_opt_set_int(Opts.SwsOpts, "dstw", 16, 0);
        ffapi::av_opt_set_int(Opts.SwsOpts, "dsth", 16, 0);
        ffapi::av_opt_set_int(Opts.SwsOpts, "src_format", AV_PIX_FMT_YUV420P, 0);
        ffapi::av_opt_set_int(Opts.SwsOpts, "dst_format", AV_PIX_FMT_YUV420P, 0);
        ffapi::av_opt_set_int(Opts.SwsOpts, "sws_flags", SwsFlags, 0);
    }
}

void UninitOpts(TOptionContexts& Opts) {
    for (auto& C : Opts.CodecOpts)
        if (C)
            ffapi::avcodec_free_context(&C);
    if (Opts.FormatOpts)
        ffapi::avformat_free_context(Opts.FormatOpts);
    if (Opts.SwsOpts)
        ffapi::sws_freeContext(Opts.SwsOpts);
    for (auto& D : Opts.PrivOpts)
        if (D)
            ffapi::av_dict_free(&D);
    ClearOptionContexts(Opts);
}

// Generic contexts first: the codec contexts per media type (the option must carry the type's flag
// word; a negative result ends the loop), then the format context, the scaler context and the
// "a"/"v"/"s" prefix on the audio, video or subtitle context. A name none of them has is looked up
// among the private options of codecs and formats.
bool OptDefault(TOptionContexts& Opts, const std::string& Name, const std::string& Value) {
    if (IsBlank(Name) || IsBlank(Value))
        return false;
    for (auto* C : Opts.CodecOpts)
        if (!C)
            return false;
    if (!Opts.FormatOpts || !Opts.SwsOpts)
        return false;

    // "b" is the video's bit rate, "ab" the sound's, as the ffmpeg tool takes them; the library's
    // "b" now belongs to both media types, and a video rate given to the sound encoder fails it
    // (mp2 refuses 200k) or changes its rate.
    const std::string Key = Name == "b" ? std::string("vb") : Name;
    const char* N = Key.c_str();
    const char* V = Value.c_str();
    const AVOption* Found = nullptr;
    int Ret = 0;
    uint32_t Types = 0; // the codec contexts that took it
    for (int T = 0; T < kCodecOptTypes && Ret >= 0; ++T) {
        if (ffapi::av_opt_find(Opts.CodecOpts[0], N, nullptr, kTypeFlags[T], 0)) {
            Ret = SetIfKnown(Opts.CodecOpts[T], N, V, &Found);
            Types |= 1u << T;
        }
    }
    if (!Found)
        Ret = SetIfKnown(Opts.FormatOpts, N, V, &Found);
    if (!Found)
        Ret = SetIfKnown(Opts.SwsOpts, N, V, &Found);
    if (!Found && Key.size() > 1) {
        int T = Key[0] == 'a'   ? AVMEDIA_TYPE_AUDIO
                : Key[0] == 'v' ? AVMEDIA_TYPE_VIDEO
                : Key[0] == 's' ? AVMEDIA_TYPE_SUBTITLE
                                : -1;
        if (T >= 0) {
            Ret = SetIfKnown(Opts.CodecOpts[T], N + 1, V, &Found);
            Types = 1u << T;
        }
    }
    std::string Stored = Found ? Found->name : Name;
    bool Known = Found != nullptr;
    if (!Known)
        Known = SetPrivateOption(Opts, Name, Value, &Ret);

    if (Known && Ret < 0) {
        ffapi::av_log(nullptr, AV_LOG_ERROR, "Invalid value \"%s\" for option \"%s\"\n", V, Name.c_str());
        return false;
    }
    if (!Known)
        return false;

    Opts.OptNames.push_back(Stored);
    Opts.OptTypes.push_back(Found ? Types : 0);
    Opts.OptNameCount = static_cast<int32_t>(Opts.OptNames.size());
    if (Opts.CodecOpts[0]->debug || Opts.FormatOpts->debug)
        GetFFLogger()->SetLogLevel(llDebug);
    return true;
}

void SetContextOpts(const TOptionContexts& Opts, void* Target, void* Source, int Flags, AVDictionary** Dict) {
    if (!Target || !Source)
        return;
    int SourceType = -1;
    for (int T = 0; T < kCodecOptTypes; ++T)
        if (Source == Opts.CodecOpts[T])
            SourceType = T;
    for (size_t I = 0; I < Opts.OptNames.size(); ++I) {
        const std::string& Name = Opts.OptNames[I];
        // A codec option set for some media types only ("ab", "vqmin", "b") leaves the others'
        // encoders and decoders their own defaults.
        const uint32_t Types = I < Opts.OptTypes.size() ? Opts.OptTypes[I] : 0;
        if (SourceType >= 0 && Types != 0 && !(Types & (1u << SourceType)))
            continue;
        const AVOption* O = ffapi::av_opt_find(Source, Name.c_str(), nullptr, 0, 0);
        if (!O || (O->flags & Flags) != Flags)
            continue;
        uint8_t* Text = nullptr;
        if (ffapi::av_opt_get(Source, Name.c_str(), 0, &Text) >= 0 && Text)
            ffapi::av_opt_set(Target, Name.c_str(), reinterpret_cast<const char*>(Text), 0);
        ffapi::av_free(Text);
    }
    if (!Dict)
        return;
    int Index = -1;
    for (int T = 0; T < kCodecOptTypes; ++T)
        if (Source == Opts.CodecOpts[T])
            Index = T;
    if (Source == Opts.FormatOpts)
        Index = kFormatPrivOpts;
    if (Index < 0)
        return;
    const AVDictionaryEntry* E = nullptr;
    while ((E = ffapi::av_dict_get(Opts.PrivOpts[Index], "", E, AV_DICT_IGNORE_SUFFIX))) {
        auto It = Opts.PrivFlags[Index].find(E->key);
        int OptFlags = It == Opts.PrivFlags[Index].end() ? 0 : It->second;
        if ((OptFlags & Flags) == Flags)
            ffapi::av_dict_set(Dict, E->key, E->value, 0);
    }
}

TAVPicture PictureOfFrame(const AVFrame* Frame) {
    TAVPicture P;
    for (int I = 0; I < 4; ++I) {
        P.data[I] = Frame->data[I];
        P.linesize[I] = Frame->linesize[I];
    }
    return P;
}

static int AlignedWidth(int Width) {
    return Width > INT_MAX - kPictureAlign ? -1 : (Width + kPictureAlign - 1) / kPictureAlign * kPictureAlign;
}

int PaddedPictureSize(AVPixelFormat Fmt, int Width, int Height) {
    const int W = AlignedWidth(Width);
    if (W <= 0 || Height <= 0)
        return -1;
    const int Size = ffapi::av_image_get_buffer_size(Fmt, W, Height, kPictureAlign);
    return Size < 0 || Size > INT_MAX - kPictureTail ? -1 : Size + kPictureTail;
}

int FillPaddedPicture(TAVPicture& Picture, uint8_t* Buffer, AVPixelFormat Fmt, int Width, int Height) {
    const int W = AlignedWidth(Width);
    if (W <= 0 || Height <= 0)
        return -1;
    return ffapi::av_image_fill_arrays(Picture.data, Picture.linesize, Buffer, Fmt, W, Height, kPictureAlign);
}

TRGBConverter::~TRGBConverter() {
    ResetRGBConverter(*this);
}

void ResetRGBConverter(TRGBConverter& Conv) {
    Conv.Bitmap.reset();
    if (Conv.Buffer)
        ffapi::av_freep(&Conv.Buffer);
    if (Conv.ToRGBContext)
        ffapi::sws_freeContext(Conv.ToRGBContext);
    if (Conv.FromRGBContext)
        ffapi::sws_freeContext(Conv.FromRGBContext);
    Conv.ToRGBContext = nullptr;
    Conv.FromRGBContext = nullptr;
    Conv.Buffer = nullptr;
    Conv.DstPixFmt = AV_PIX_FMT_BGR24;
    Conv.BitmapPixelFormat = pf24bit;
    Conv.BufferSize = 0;
    Conv.DstPicture = TAVPicture{};
    Conv.Picture = TAVPicture{};
}

std::unique_ptr<TBitmap> NewBitmap(int Width, int Height, TPixelFormat PixelFormat) {
    (void)PixelFormat; // the platform's bitmaps are 24-bit only
    return std::make_unique<TBitmap>(Width, Height);
}

bool PictureToBitmap(TRGBConverter& Conv, const TAVPicture& Picture, AVPixelFormat PixFmt, int Width,
                     int Height) {
    if (Width <= 0 || Height <= 0)
        return false;
    if (!Conv.Bitmap)
        Conv.Bitmap = NewBitmap(Width, Height, Conv.BitmapPixelFormat);
    Conv.Bitmap->SetSize(Width, Height);
    const int Row = Conv.Bitmap->Stride();

    if (PixFmt == Conv.DstPixFmt && Width % 2 == 0 && Height % 2 == 0 && Picture.linesize[0] == Row) {
        Conv.Picture = Picture;
    } else {
        // The scaler writes whole blocks: into a padded buffer, whose rows are copied below.
        int Size = PaddedPictureSize(Conv.DstPixFmt, Width, Height);
        if (Size < 0)
            return false;
        if (!Conv.Buffer || Size > Conv.BufferSize) {
            ffapi::av_freep(&Conv.Buffer);
            Conv.BufferSize = 0;
            Conv.Buffer = static_cast<uint8_t*>(ffapi::av_mallocz(Size));
            if (!Conv.Buffer)
                return false;
            Conv.BufferSize = Size;
        }
        if (FillPaddedPicture(Conv.DstPicture, Conv.Buffer, Conv.DstPixFmt, Width, Height) < 0)
            return false;
        if (!ScalerFits(Conv.ToRGBContext, Width, Height, PixFmt, Conv.DstPixFmt))
            Conv.ToRGBContext =
                ffapi::sws_getCachedContext(Conv.ToRGBContext, Width, Height, PixFmt, Width, Height,
                                            Conv.DstPixFmt, SWS_BICUBIC, nullptr, nullptr, nullptr);
        if (!Conv.ToRGBContext)
            return false;
        ffapi::sws_scale(Conv.ToRGBContext, Picture.data, Picture.linesize, 0, Height, Conv.DstPicture.data,
                         Conv.DstPicture.linesize);
        Conv.Picture = Conv.DstPicture;
    }
    // The pixels of each row; the bitmap's row padding stays as it is.
    const int Bytes = std::min({Conv.Picture.linesize[0], Row, Width * 3});
    for (int Y = 0; Y < Height; ++Y)
        std::memcpy(Conv.Bitmap->ScanLine(Y),
                    Conv.Picture.data[0] + static_cast<ptrdiff_t>(Y) * Conv.Picture.linesize[0], Bytes);
    return true;
}

std::string GetMetadataValue(const AVDictionary* Metadata, const char* Key, const std::string& Default) {
    const AVDictionaryEntry* E = ffapi::av_dict_get(Metadata, Key, nullptr, 0);
    return E && E->value ? std::string(E->value) : Default;
}

std::string GetCodecName(AVCodecID Id, uint32_t CodecTag, bool Encoder) {
    const AVCodec* Codec = Encoder ? ffapi::avcodec_find_encoder(Id) : ffapi::avcodec_find_decoder(Id);
    if (Codec) {
        std::string Long = Trim(Codec->long_name);
        return Long.empty() ? std::string(Codec->name) : std::string(Codec->name) + "(" + Long + ")";
    }
    if (Id == AV_CODEC_ID_MPEG2TS)
        return "mpeg2ts";
    if (const AVCodecDescriptor* D = ffapi::avcodec_descriptor_get(Id)) {
        std::string Name = Trim(D->name);
        if (!Name.empty())
            return Name;
    }
    const uint8_t B[4] = {static_cast<uint8_t>(CodecTag), static_cast<uint8_t>(CodecTag >> 8),
                          static_cast<uint8_t>(CodecTag >> 16), static_cast<uint8_t>(CodecTag >> 24)};
    char Text[64];
    // Upper-case digits, blank-padded to four places.
    if (IsPrintableChar(B[0]) && IsPrintableChar(B[1]) && IsPrintableChar(B[2]) && IsPrintableChar(B[3]))
        std::snprintf(Text, sizeof Text, "%c%c%c%c / 0x%4X", B[0], B[1], B[2], B[3], CodecTag);
    else
        std::snprintf(Text, sizeof Text, "0x%4X", CodecTag);
    return Text;
}

std::string GetCodecName(const AVCodecContext* Context, bool Encoder) {
    return GetCodecName(Context->codec_id, Context->codec_tag, Encoder);
}

std::string GetCodecName(const AVCodecParameters* Par, bool Encoder) {
    return GetCodecName(Par->codec_id, Par->codec_tag, Encoder);
}

std::string GetMediaTypeName(int MediaType) {
    switch (MediaType) {
    case 0:
        return "Video";
    case 1:
        return "Audio";
    case 2:
        return "Data";
    case 3:
        return "Subtitle";
    case 4:
        return "Attachment";
    default:
        return "Unknown";
    }
}

bool IsPrintableChar(uint8_t C) {
    return C >= 32 && C <= 126;
}

} // namespace trx
