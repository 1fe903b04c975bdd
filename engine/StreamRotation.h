// Rotation of a video stream. Phones store what the sensor reads (landscape) and put the turn that
// shows it upright in the stream's display matrix. Wherever the engine decodes such a stream, it
// works on the upright pictures, as a player shows them: their size, their sample aspect, and the
// pictures themselves, turned by a small filter graph. A stream copied whole keeps its matrix.
#pragma once

#include "engine/ffapi.h"

namespace trx {

// The clockwise turn (0, 90, 180 or 270 degrees) that shows the stream's pictures upright, read
// from its display matrix to the nearest degree; 0 without a matrix and for other angles.
int UprightTurn(const AVStream* St);

// Gives Out a copy of In's display matrix, when In has one. False when out of memory.
bool CopyDisplayMatrix(const AVStream* In, AVStream* Out);

// What a picture looks like: size, pixel format (-1 unknown) and sample aspect (0/1 unknown).
struct TPictureShape {
    int Width = 0;
    int Height = 0;
    int PixFmt = -1;
    AVRational Sar{0, 1};
};

// The size and sample aspect of a picture turned by Turn degrees (the format is left as it is).
TPictureShape TurnedShape(int Turn, TPictureShape Shape);

// Turns the pictures of one stream upright. The graph is built for the first picture's shape and
// again when a picture of another shape comes.
class TPictureTurner {
public:
    TPictureTurner() = default;
    ~TPictureTurner();
    TPictureTurner(const TPictureTurner&) = delete;
    TPictureTurner& operator=(const TPictureTurner&) = delete;

    // A new turn drops the graph of the previous one.
    void SetTurn(int Turn);
    int Turn() const { return FTurn; }

    // What pictures of In's shape look like once turned, the format included: formats the turn
    // cannot lay out as they are (4:2:2) come out in one it can.
    TPictureShape Shape(const TPictureShape& In);

    // Out := In turned (Out is unreferenced first); times and properties are kept. False when the
    // graph cannot be built or refuses the picture; without a turn, Out is a new reference of In.
    bool TurnPicture(const AVFrame* In, AVFrame* Out);

private:
    bool Build(const TPictureShape& In);
    void Free();

    int FTurn = 0;
    AVFilterGraph* FGraph = nullptr;
    AVFilterContext* FSource = nullptr;
    AVFilterContext* FSink = nullptr;
    TPictureShape FBuiltFor; // the shape the graph takes
};

} // namespace trx
