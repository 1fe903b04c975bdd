// The per-run stream tables of a conversion: one record per input file, per input stream and per
// output stream. The transcode set-up builds them, every later step of the run reads them, and the
// opened-codec registry of the engine object points into them.
#pragma once

#include "engine/StreamRotation.h"
#include "engine/ffapi.h"

#include <cstdint>
#include <cstdio>
#include <memory>
#include <vector>

namespace trx {

struct TInputFileState {
    bool EofReached = false;
    int32_t IstIndex = 0;  // index of the file's first stream in the input-stream table
    int32_t NbStreams = 0; // the file's stream count at set-up
};

struct TInputStreamState {
    int32_t FileIndex = 0;
    int32_t Index = 0; // stream index in its file
    AVStream* Stream = nullptr;
    int32_t Discard = 0; // 1 until an output stream takes this stream
    int32_t DecodingNeeded = 0;
    int64_t Start = 0;   // wall clock (us) when reading started, only with "re"
    int64_t NextPts = 0; // us
    int64_t Pts = 0;     // us
    int32_t IsStart = 0;
    int32_t Flushed = 0; // join mode
    // The decoder of this stream, owned by the record (made when the input is opened).
    AVCodecContext* DecCtx = nullptr;
    // Video: turns the decoded pictures upright, as the stream's display matrix asks.
    TPictureTurner Turner;
    // Video filter graph of the stream.
    AVFilterContext* OutVideoFilter = nullptr;
    AVFilterContext* InputVideoFilter = nullptr;
    AVFrame* PicRef = nullptr;
};

struct TOutputStreamState {
    int32_t FileIndex = 0;
    int32_t Index = 0;       // stream index in its output file
    int32_t SourceIndex = 0; // the feeding entry of the input-stream table
    AVStream* Stream = nullptr;
    int32_t EncodingNeeded = 0; // 1 encoded, 0 stream copy
    int32_t FrameNumber = 0;
    int32_t PacketsEncoded = 0; // coded pictures received from the encoder: the statistics' numbers
    TInputStreamState* SyncInput = nullptr;
    int64_t SyncOutPts = 0;
    // The encoder of this stream, owned by the record; StreamCopy marks a copied stream.
    AVCodecContext* EncCtx = nullptr;
    int32_t StreamCopy = 0;
    // A copy whose key frames carry the codec headers again ("vglobal" bit 2).
    bool LocalHeaders = false;
    // Last quality statistics the encoder attached to a packet (0 before the first packet).
    int32_t Quality = 0;
    int32_t PictType = 0;
    int32_t ErrorCount = 0;
    uint64_t Errors[4] = {0, 0, 0, 0};
    int64_t LastPacketEndPts = AV_NOPTS_VALUE;
    int64_t PacketsWritten = 0; // handed to the writer
    // What a stopped run's drain would cost: the frames the encoder has taken and not yet given
    // back, and the time one frame takes it (a running mean, us).
    int64_t FramesHeld = 0;
    int64_t EncodeCostUs = 0;
    int64_t LastDts = AV_NOPTS_VALUE; // of the last copied packet, in the stream's time base
    bool JoinStart = false;           // join mode: no packet copied yet in this part
    // The output's own cut (us): its start time on the input clock, and its recording time.
    int64_t StartTime = 0;
    int64_t RecordingTime = INT64_MAX;
    // The stream has written all its recording time allows.
    bool LimitReached = false;

    // Video.
    int32_t ScaleNeeded = 0;
    AVFrame* WorkPicture = nullptr;
    AVFrame* LastPicture = nullptr; // join mode: the last frame encoded, to fill up a part
    SwsContext* Scaler = nullptr;
    int32_t ScalerInHeight = 0;
    int32_t ScalerInWidth = 0;
    int32_t ScalerInPixFmt = 0;
    int32_t FirstHeight = 0;
    int32_t FirstWidth = 0;
    int32_t CropNeeded = 0;
    int32_t CropTop = 0, CropBottom = 0, CropLeft = 0, CropRight = 0;
    int32_t FirstCropTop = 0, FirstCropBottom = 0, FirstCropLeft = 0, FirstCropRight = 0;
    int32_t PadNeeded = 0;
    int32_t PadTop = 0, PadBottom = 0, PadLeft = 0, PadRight = 0;
    // The stream's own filter graph (one per output stream, all fed the same frame).
    AVFilterGraph* FilterGraph = nullptr;
    AVFilterContext* FilterSource = nullptr;
    AVFilterContext* FilterSink = nullptr;
    int32_t FilterInWidth = 0, FilterInHeight = 0, FilterInPixFmt = -1; // what the source takes
    int32_t FilterChainWidth = 0, FilterChainHeight = 0;                // what the chain takes
    AVRational FilterInRate{0, 1};                                      // the input's frame rate
    int32_t FilterEnded = 0;                                            // end of stream pushed
    int64_t FilterLastPts = AV_NOPTS_VALUE;                             // of the last picture pushed

    // Audio.
    int32_t AudioResampleNeeded = 0;
    SwrContext* Resampler = nullptr;
    int32_t ConvertPair = 0;
    // The input shape the resampler was built for; a block of another shape rebuilds it.
    int32_t ResamplerInFormat = -1;
    int32_t ResamplerInRate = 0;
    AVChannelLayout ResamplerInLayout{}; // native order only: holds no memory
    AVAudioFifo* Fifo = nullptr;

    // Bitstream filters of the stream, in chain order.
    std::vector<AVBSFContext*> BitstreamFilters;
    // Join mode: the record of group 0 whose chain this stream's packets pass (nullptr: its own).
    TOutputStreamState* FilterOwner = nullptr;

    FILE* LogFile = nullptr;  // two-pass statistics
    int32_t SavedCodecID = 0; // join mode
    int32_t CodecIndex = -1;  // the stream's entry of FOutputCodecs (join mode: group 0's)
};

// What input opening makes for each input stream, kept by the engine object until a run's set-up
// hands the decoder context to the stream's record: the context, and the private decoder options
// for avcodec_open2.
struct TInputStreamSlot {
    AVCodecContext* DecCtx = nullptr;
    AVDictionary* Opts = nullptr;
};

// What stream creation makes for each output stream, in creation order (parallel to
// FOutputCodecs): the stream, its encoder context (none for a stream copy) and the private encoder
// options for avcodec_open2. The run's set-up hands the context to the stream's record.
struct TOutputStreamSlot {
    AVStream* Stream = nullptr;
    AVCodecContext* EncCtx = nullptr;
    AVDictionary* Opts = nullptr;
    bool StreamCopy = false;
    bool LocalHeaders = false;
};

// The tables of one run of the transcode loop, built by its set-up and freed by its tear-down.
struct TTranscodeTables {
    std::vector<TInputFileState> InputFiles;              // one per input file
    std::vector<std::unique_ptr<TInputStreamState>> Ist;  // every input stream, files in order
    std::vector<std::unique_ptr<TOutputStreamState>> Ost; // every output stream, files in order
    int32_t NbIStreams = 0;
    int32_t NbOStreams = 0;
    int32_t GroupSize = 0; // streams of output file 0 (join mode: one group per input file)
    bool NoPacket[20] = {};
    int32_t NoPacketCount = 0;
};

} // namespace trx
