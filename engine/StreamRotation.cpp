/*
 * Finds how far a video stream must be turned to stand upright, and turns its decoded frames
 * through a small libavfilter graph. UprightTurn reduces the display matrix to an angle SetTurn
 * accepts; Shape then predicts the turned layout, and TurnPicture pushes one frame in and pulls
 * one out. Both use the same cached graph, built on demand and kept while size and pixel format
 * stay the same. Nothing here locks that state.
 */
#include "engine/StreamRotation.h"
#include "engine/FFUtils.h"

#include <cmath>
#include <cstdio>
#include <cstring>
#include <utility>

namespace trx {

namespace {

// A matrix is nine 32-bit integers, so an entry under 36 bytes is passed over and callers need not
// check the size again.
const AVPacketSideData* DisplayMatrixOf(const AVStream* St) {
    if (!St)
        return nullptr;
    for (int I = 0; I < St->nb_side_data; ++I)
        if (St->side_data[I].type == AV_PKT_DATA_DISPLAYMATRIX &&
            St->side_data[I].size >= 9 * sizeof(int32_t))
            return &St->side_data[I];
    return nullptr;
}

// The filters that make the picture upright: those the ffmpeg tool puts in front of its own chain.
const char* TurnChain(int Turn) {
    switch (Turn) {
    case 90:
        return "transpose=dir=clock";
    case 180:
        return "hflip,vflip";
    case 270:
        return "transpose=dir=cclock";
    default:
        return nullptr;
    }
}

bool SameLayout(const TPictureShape& A, const TPictureShape& B) {
    return A.Width == B.Width && A.Height == B.Height && A.PixFmt == B.PixFmt;
}

} // namespace

int UprightTurn(const AVStream* St) {
    const AVPacketSideData* Sd = DisplayMatrixOf(St);
    if (!Sd)
        return 0;
    // The matrix gives the counter-clockwise angle of the stored picture; showing it upright takes
    // the opposite turn, brought into 0..359 (a hair below 360 counts as 0).
    const double Angle = ffapi::av_display_rotation_get(reinterpret_cast<const int32_t*>(Sd->data));
    if (std::isnan(Angle))
        return 0;
    // An angle of -90 gives Theta 90; floor(0.2525) is 0, so the turn is 90. An angle of 90 gives
    // -90; floor(-0.2475) is -1, so 360 is added and the turn is 270. An angle of 91 ends at 269,
    // a full degree off, and falls through to 0.
    double Theta = -std::round(Angle);
    Theta -= 360 * std::floor(Theta / 360 + 0.9 / 360);
    for (int Turn : {90, 180, 270})
        if (std::fabs(Theta - Turn) < 1.0)
            return Turn;
    return 0;
}

bool CopyDisplayMatrix(const AVStream* In, AVStream* Out) {
    const AVPacketSideData* Sd = DisplayMatrixOf(In);
    if (!Sd)
        return true;
    uint8_t* Data = ffapi::av_stream_new_side_data(Out, AV_PKT_DATA_DISPLAYMATRIX, Sd->size);
    if (!Data)
        return false;
    std::memcpy(Data, Sd->data, Sd->size);
    return true;
}

TPictureShape TurnedShape(int Turn, TPictureShape Shape) {
    if (Turn != 90 && Turn != 270)
        return Shape;
    std::swap(Shape.Width, Shape.Height);
    // 1920x1080 at 4:3 becomes 1080x1920 at 3:4. An unknown 0/1 is kept, since swapping it would
    // give a zero denominator.
    if (Shape.Sar.num > 0 && Shape.Sar.den > 0)
        Shape.Sar = AVRational{Shape.Sar.den, Shape.Sar.num};
    return Shape;
}

TPictureTurner::~TPictureTurner() {
    Free();
}

void TPictureTurner::SetTurn(int Turn) {
    if (Turn == FTurn)
        return;
    Free();
    // An angle without a chain, such as 45, is stored as 0, so TurnPicture passes pictures through
    // instead of failing in Build.
    FTurn = TurnChain(Turn) ? Turn : 0;
}

void TPictureTurner::Free() {
    if (FGraph)
        ffapi::avfilter_graph_free(&FGraph);
    // The graph owns both filter contexts, so these pointers are dead once it is freed.
    FSource = FSink = nullptr;
    FBuiltFor = TPictureShape{};
}

bool TPictureTurner::Build(const TPictureShape& In) {
    Free();
    const char* Chain = TurnChain(FTurn);
    // A probe may run without the filter library.
    if (!Chain || In.Width <= 0 || In.Height <= 0 || In.PixFmt < 0 || !ffapi::avfilter_graph_alloc)
        return false;
    FGraph = ffapi::avfilter_graph_alloc();
    if (!FGraph)
        return false;
    const AVRational Sar = In.Sar.num > 0 && In.Sar.den > 0 ? In.Sar : AVRational{0, 1};
    char Args[160];
    std::snprintf(Args, sizeof Args, "video_size=%dx%d:pix_fmt=%d:time_base=1/%d:pixel_aspect=%d/%d",
                  In.Width, In.Height, In.PixFmt, AV_TIME_BASE, Sar.num, Sar.den);
    TInOutGuard Ends;
    bool Ok = ffapi::avfilter_graph_create_filter(&FSource, ffapi::avfilter_get_by_name("buffer"), "in", Args,
                                                  nullptr, FGraph) >= 0 &&
              ffapi::avfilter_graph_create_filter(&FSink, ffapi::avfilter_get_by_name("buffersink"), "out",
                                                  nullptr, nullptr, FGraph) >= 0 &&
              (Ends.Outputs = ffapi::avfilter_inout_alloc()) != nullptr &&
              (Ends.Inputs = ffapi::avfilter_inout_alloc()) != nullptr;
    if (Ok) {
        // The lists are named from outside the chain: the source's output feeds the chain's open
        // input "in", and the chain's open output "out" feeds the sink.
        Ends.Outputs->name = ffapi::av_strdup("in");
        Ends.Outputs->filter_ctx = FSource;
        Ends.Inputs->name = ffapi::av_strdup("out");
        Ends.Inputs->filter_ctx = FSink;
        Ok = Ends.Outputs->name && Ends.Inputs->name &&
             ffapi::avfilter_graph_parse_ptr(FGraph, Chain, &Ends.Inputs, &Ends.Outputs, nullptr) >= 0 &&
             ffapi::avfilter_graph_config(FGraph, nullptr) >= 0;
    }
    if (!Ok) {
        // Drops the half-made graph, so that a non-null FGraph means a configured one to Shape and
        // TurnPicture.
        Free();
        return false;
    }
    FBuiltFor = In;
    return true;
}

TPictureShape TPictureTurner::Shape(const TPictureShape& In) {
    TPictureShape Out = TurnedShape(FTurn, In);
    // Only a configured sink knows the output format, so asking for a shape may build the graph.
    // If that fails, the size is still turned and the format stays In's.
    if (FTurn != 0 && In.PixFmt >= 0 && ((FGraph && SameLayout(In, FBuiltFor)) || Build(In)))
        Out.PixFmt = ffapi::av_buffersink_get_format(FSink);
    return Out;
}

bool TPictureTurner::TurnPicture(const AVFrame* In, AVFrame* Out) {
    ffapi::av_frame_unref(Out);
    if (FTurn == 0)
        return ffapi::av_frame_ref(Out, In) >= 0;
    const TPictureShape Shape{In->width, In->height, In->format, In->sample_aspect_ratio};
    if (!(FGraph && SameLayout(Shape, FBuiltFor)) && !Build(Shape))
        return false;
    // The source takes a reference of its own: the decoder's picture is read, never written.
    if (ffapi::av_buffersrc_add_frame_flags(FSource, const_cast<AVFrame*>(In), AV_BUFFERSRC_FLAG_KEEP_REF) <
        0)
        return false;
    // Each of these filters gives one picture for one picture, at once.
    return ffapi::av_buffersink_get_frame(FSink, Out) >= 0;
}

} // namespace trx
