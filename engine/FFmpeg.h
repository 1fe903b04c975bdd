// The engine object: one conversion task of the ported ffmpeg tool. Every variable the tool kept
// in globals is a field here, so several tasks can live and run side by side in one process. The
// methods are spread over engine/FFmpeg*.cpp by concern (the groups below name their files).
//
// Text fields hold UTF-8. Fields the tool kept as library strings with "nil = none" are
// std::optional<std::string>: nullopt is nil, an empty string is an empty name.
#pragma once

#include "engine/FFUtils.h"
#include "engine/FFmpegStreamState.h"
#include "engine/ffapi.h"
#include "platform/Thread.h"

#include <array>
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

namespace trx {

class TBitmap;
class TPreviewer;
struct TFrameHookEntry;

// Capacities of the file and map tables.
constexpr int MAX_FILES = 20;
constexpr int MAX_STREAMS = 20; // streams per file addressed by the per-stream tables
constexpr int MAX_STREAM_MAPS = 400;
constexpr int MAX_CODECS = 400;
constexpr int MAX_METADATA_MAPS = 20;

// Every fatal condition of the engine, with the ffmpeg tool's message texts.
class FFmpegException : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
    explicit FFmpegException(const std::string& Msg) : std::runtime_error(Msg) {}
    // printf-style message.
    static FFmpegException CreateFmt(const char* Fmt, ...) __attribute__((format(printf, 1, 2)));
};

struct TStreamMap {
    int32_t FileIndex = 0;
    int32_t StreamIndex = 0;
    int32_t SyncFileIndex = 0;
    int32_t SyncStreamIndex = 0;
};

struct TMetaDataMap {
    int32_t OutFile = 0;
    int32_t InFile = 0;
};

// Rate-control overrides "start,end,q/start,end,q...": q > 0 a fixed quantiser, q <= 0 a quality
// factor of -q percent. False when a start or end is not followed by its separator.
bool ParseRcOverride(const std::string& Text, std::vector<RcOverride>& Out);

class TCustomFFmpeg;

// Engine events. Sender is always the engine object.
using TNotifyEvent = std::function<void(TCustomFFmpeg& Sender)>;
using TFFmpegCustomHookEvent = std::function<void(TCustomFFmpeg& Sender, TBitmap& Bitmap, int32_t FrameNumber,
                                                  int64_t PTS, bool& Update, bool& StopHooking)>;
using TFFmpegPreviewBitmapEvent =
    std::function<void(TCustomFFmpeg& Sender, TBitmap& Bitmap, int32_t FrameNumber, int64_t PTS)>;
using TFFmpegProgressEvent = std::function<void(
    TCustomFFmpeg& Sender, int32_t FileIndex, int32_t FrameNumber, int32_t FPS, float Quality, float BitRate,
    int64_t CurrentSize, int64_t CurrentDuration, int64_t TotalDuration)>;

// Opened-codec registry: the stream records whose codec is open, newest first.
using TOpenedEncoderList = std::list<TOutputStreamState*>;
using TOpenedDecoderList = std::list<TInputStreamState*>;

void AddOpenCodec(TOpenedEncoderList& List, TOutputStreamState* Ost);
void AddOpenCodec(TOpenedDecoderList& List, TInputStreamState* Ist);
void RemoveOpenCodec(TOpenedEncoderList& List, TOutputStreamState* Ost);
void RemoveOpenCodec(TOpenedDecoderList& List, TInputStreamState* Ist);
// Close every listed codec still open (decoders under CodecLock) and empty the list.
void CloseOpenEncoders(TOpenedEncoderList& List);
void CloseOpenDecoders(TOpenedDecoderList& List);

class TConvertThread;

// What the run's threads share with the engine object. Threads hold it by shared_ptr, so a thread
// that outlives the wait or the object never touches freed memory.
struct TRunControl {
    std::mutex Lock;
    std::condition_variable Changed;
    bool WorkerActive = false; // FWorkerThread is set
    bool Paused = false;       // the pause gate is closed
};

class TCustomFFmpeg {
public:
    TCustomFFmpeg();
    virtual ~TCustomFFmpeg();
    TCustomFFmpeg(const TCustomFFmpeg&) = delete;
    TCustomFFmpeg& operator=(const TCustomFFmpeg&) = delete;

    // ---- Run control (FFmpegRunControl.cpp) ----
    void InitDefaults();
    void Reset();
    void Cleanup();
    // Background: the conversion thread, not started yet (the caller starts it); else nullptr.
    std::shared_ptr<TConvertThread> Start(bool ABackground, TThreadPriority APriority);
    void DoConvert();
    void DoTerminate();
    void BreakConversion(bool AWait);
    void Stop(bool AWait);
    // Stop without waiting, and without a thread left behind to wait (Stop(false) starts one).
    void AskToStop();
    // After AskToStop or Stop(false): waits until the run has ended (or the notice of a task
    // stopped before it started has been raised). Lets a batch ask every task to stop before
    // waiting for any.
    void WaitForStop();
    // Terminated, or stopped before it started with its notice on the way: it will not run.
    bool Ended() const { return FFinished.load() || FTerminateThreadStarted.load(); }
    void Pause();
    void Resume();
    // Called by the transcode loop where it holds no lock: waits while the run is paused.
    void WaitWhilePaused();
    // FWorkerThread, read under the run lock.
    std::shared_ptr<TConvertThread> WorkerThread() const;
    bool Paused() const;

    // ---- Task setters (FFmpegTask.cpp) ----
    void SetStartTime(int64_t Value);
    void SetProgramID(int32_t Value);
    void SetVolume(int32_t Value);
    void SetAudioSync(int32_t Value);
    void SetVideoSync(int32_t Value);
    void SetMuxDelay(float Value);
    void SetMuxPreload(float Value);

    // The steps below belong to later concerns. Declared here so the object's shape is known;
    // each is defined (and may be reshaped) when its concern is built.

    // ---- Input opening (FFmpegInput.cpp) ----
    // Codec id of a named codec of that type (AV_CODEC_ID_NONE without a name); False with
    // FLastErrMsg for an unknown name or one of another type.
    bool FindCodecOrDie(const std::optional<std::string>& Name, AVMediaType Type, bool Encoder,
                        AVCodecID& CodecID);
    // Opens and enters one input; False with FLastErrMsg, the input tables unchanged.
    bool OpenInputFile(const std::u16string& FileName);
    void check_audio_video_sub_inputs(bool& HasVideo, bool& HasAudio, bool& HasSubtitle, bool FirstFileOnly);
    // Frees every decoder and encoder context and option dictionary still kept in the slots.
    void FreeStreamSlots();

    // ---- Output opening (FFmpegOutput.cpp) ----
    // The new FOutputFileCount, or -1 with FLastErrMsg and the output tables unchanged.
    int32_t OpenOutputFile(const std::u16string& FileName, bool Join);
    bool FiltersKeepFrameSize(const std::string& Chain);
    void JoinInputFiles();

    // ---- Output stream creation (FFmpegStreams.cpp) ----
    void new_video_stream(AVFormatContext* Oc);
    void new_audio_stream(AVFormatContext* Oc);
    void new_subtitle_stream(AVFormatContext* Oc);
    // "newvideo", "newaudio", "newsubtitle" are declared with the option handlers.

    // ---- Transcode set-up (FFmpegSetup.cpp) ----
    void BuildInputStreamTable(TTranscodeTables& T);
    void BuildOutputStreamTable(TTranscodeTables& T);
    void MapOutputStreams(TTranscodeTables& T);
    void SetupOutputStreams(TTranscodeTables& T);
    void FreeStreamTables(TTranscodeTables& T);
    // The two-pass log name is this prefix + "-" + output-stream index + ".log".
    std::string PassLogFilePrefix() const;

    // ---- Codec opening and tear-down (FFmpegCodecs.cpp) ----
    // Subtitle encoders open in a second call, after the decoders: a text subtitle encoder opens
    // with its decoder's header.
    void OpenEncoders(TTranscodeTables& T, bool Subtitles);
    void OpenDecoders(TTranscodeTables& T);
    void InitInputPts(TTranscodeTables& T);
    void MapMetadata(TTranscodeTables& T);
    void WriteHeaders(TTranscodeTables& T);
    void DumpStreamMapping(TTranscodeTables& T);
    void CloseEncoders(TTranscodeTables& T);
    void CloseDecoders(TTranscodeTables& T);
    void ReopenEncoders(TTranscodeTables& T);
    void ResetNoPacket(TTranscodeTables& T);
    // The whole set-up before the first packet: tables, codecs, first time stamps, metadata maps,
    // headers and the mapping log. On a raise everything it made is closed and freed again.
    void TranscodeSetup(TTranscodeTables& T);
    // Closes the codecs (encoders, then decoders) and frees the tables.
    void TranscodeTeardown(TTranscodeTables& T);

    // ---- Transcode set-up, loop and tear-down (FFmpegTranscode*.cpp) ----
    // Runs the whole conversion over the file tables and stream maps; raises FFmpegException on
    // every fatal condition and sets FCompleted when it reaches the end without a stop. Until
    // the loop exists it raises.
    virtual void Transcode();

    // Bitstream-filter contexts of every output stream, made before the headers (FFmpegWrite.cpp).
    void InitBitstreamFilters(TTranscodeTables& T);
    // Join mode: drains the ended input's decoders and moves to the next input. True when the
    // ended input was the last one.
    bool JoinSwitch(TTranscodeTables& T, int32_t& FileIndex);
    // After the loop: decoders, output steps, encoders and bitstream filters drained, trailers
    // written, last report.
    void EndOfRun(TTranscodeTables& T);
    // The first encoded video or audio stream of output File that received no packet, or -1.
    int StarvedStream(const TTranscodeTables& T, int File) const;
    // Raises when an encoded video or audio stream of an output received nothing in a whole run.
    void CheckOutputsReceivedData(const TTranscodeTables& T) const;
    // After a stopped run: the outputs with such a stream are marked to go, as the unwritten ones.
    void MarkStarvedOutputs(const TTranscodeTables& T);

    // ---- Packet decoding and dispatch (FFmpegPacket.cpp) ----
    // One packet of an input stream to every output stream it feeds: 0, or -1 when decoding
    // failed. Decoded frames go to the output steps, copies to WriteFrame. Packet nullptr: the
    // end of the input (FlushDecoder).
    int OutputPacket(TTranscodeTables& T, TInputStreamState& Ist, int32_t IstIndex, AVPacket* Packet);
    // End of an input stream: the decoder is sent the end and drained into the outputs.
    int FlushDecoder(TTranscodeTables& T, TInputStreamState& Ist, int32_t IstIndex);
    // End of an encoded output stream: what the output step still holds, then the encoder drained.
    void FlushOutputStream(TTranscodeTables& T, TOutputStreamState& Ost);
    // Sends one frame (nullptr: the end) to the stream's encoder and writes every packet it gives
    // back, with a video statistics line for each when asked. The size of the last packet written,
    // 0 when none came. The output steps encode through it.
    int EncodeAndWrite(AVFormatContext* OutputFile, TOutputStreamState& Ost, AVFrame* Frame);

    // ---- Packet writing and subtitle output (FFmpegWrite.cpp) ----
    // Through the bitstream filters to the interleaving writer. Packet nullptr: the end, the
    // filters are drained. The packet is consumed (left blank).
    void WriteFrame(AVFormatContext* OutputFile, AVPacket* Packet, AVCodecContext* CodecCtx,
                    std::vector<AVBSFContext*>& Filters);
    // The same for a packet of an output stream, through the stream's own chain; keeps the end
    // of the stream's last packet (LastPacketEndPts).
    void WriteFrame(AVFormatContext* OutputFile, AVPacket* Packet, TOutputStreamState& Ost);
    void DoSubtitleOut(AVFormatContext* OutputFile, TOutputStreamState& Ost, TInputStreamState& Ist,
                       AVSubtitle& Subtitle, int64_t Pts);

    // ---- Video output (FFmpegVideoOut.cpp) and audio output (FFmpegAudioOut.cpp) ----
    // The packet path's call points. Their first versions only count pictures, encode one output
    // frame per picture (scaled to the encoder's size and format) and cut samples into encoder
    // frames; the full video and audio output replace them.
    // Every picture of a video input stream, before any output (empty planes for a copied stream).
    // Planes it points elsewhere (deinterlaced, hooked) are what the outputs get. Format and size
    // are the picture's own: with frame threads the decoder context may describe another one.
    void PreProcessVideoFrame(TInputStreamState& Ist, TAVPicture& Picture, AVPixelFormat Fmt, int W, int H);
    // One picture to one encoded output video stream; FrameSize := bytes of the last packet
    // written, 0 when none. InPicture nullptr: the input has ended, frames still held (filter
    // graph) are written; the caller then drains the encoder.
    void DoVideoOut(AVFormatContext* OutputFile, TOutputStreamState& Ost, TInputStreamState& Ist,
                    AVFrame* InPicture, int32_t& FrameSize);
    // One block of decoded samples (volume applied) to one encoded output audio stream. Decoded
    // nullptr: the input has ended, the samples still held go to the encoder as a last frame; the
    // caller then drains the encoder.
    void do_audio_out(AVFormatContext* OutputFile, TOutputStreamState& Ost, TInputStreamState& Ist,
                      const AVFrame* Decoded);
    // What the stream's resampler still holds, into its fifo (nothing is encoded).
    void DrainAudioResampler(TOutputStreamState& Ost);
    // Join mode: a part's shorter streams are filled up to where its longest one ends, with the
    // last picture (frame numbers up to Until) or with silence (samples up to Until).
    void RepeatLastPicture(AVFormatContext* OutputFile, TOutputStreamState& Ost, int64_t Until);
    void FillWithSilence(AVFormatContext* OutputFile, TOutputStreamState& Ost, int64_t Until);

    // ---- Video filter graph (FFmpegFilters.cpp) ----
    // Builds Ost's own graph (Ost.FilterGraph, FilterSource, FilterSink) for the decoder's size and
    // format and sets the encoder's size to the filtered size plus the pads. The set-up calls it for
    // each video output stream of an output with a chain. 0, or -1 with the reason in FLastErrMsg
    // (empty for a library failure).
    int ConfigureFilters(TInputStreamState& Ist, TOutputStreamState& Ost);
    // A later group of a join: its own graph of the chain, fed at what the chain took in Owner
    // (group 0's stream), so its pictures leave at the encoder's size; the encoder is left as it is.
    int ConfigureJoinedFilters(TInputStreamState& Ist, TOutputStreamState& Ost,
                               const TOutputStreamState& Owner);
    // Receives each filtered picture (valid only during the call; the picture is in the encoder's
    // pixel format and size minus the pads) and its time in microseconds.
    using TFilteredPictureSink = std::function<void(AVFrame* Picture, int64_t Pts)>;
    // The video output's call for an output stream with Ost.FilterGraph set, instead of its own crop
    // and scale: Picture is the pre-processed decoded picture, Pts its input time (us). The picture
    // goes into Ost's graph (every output stream of the input gets the same picture, each graph its
    // own reference) and every filtered picture ready goes to Out, where the caller encodes it with
    // Pts as the input clock for its frame-rate sync. Picture nullptr at the end of the input (before
    // the encoder is drained), Pts then the end of the last picture: the graph is ended there and
    // drained, so filters that hold pictures back give them up. A picture of another size or format drains
    // the graph, logs "Input Stream #%d.%d frame size changed to %dx%d, %s" and rebuilds it. Raises
    // FFmpegException on failure.
    void FilterVideoPicture(TInputStreamState& Ist, TOutputStreamState& Ost, const AVFrame* Picture,
                            int64_t Pts, const TFilteredPictureSink& Out);
    // One filtered picture from a sink: 1 with Picture holding it (the caller unrefs it) and Pts in
    // microseconds; -1 when none is ready or the graph has ended.
    static int GetFilteredVideoPicture(AVFilterContext* Sink, AVFrame* Picture, int64_t& Pts);
    void FreeFilterGraph(TOutputStreamState& Ost);

    // ---- Progress report and statistics (FFmpegProgress.cpp) ----
    // Status line and progress notice; FileIndex -1 and IsLastReport 1 after the loop.
    void PrintReport(TTranscodeTables& T, int32_t FileIndex, int32_t IsLastReport);
    void DoVideoStats(AVFormatContext* OutputFile, TOutputStreamState& Ost, int32_t FrameSize);

    // ---- Preview (FFmpegPreview.cpp) ----
    void FreePreview();
    void SetPreviewFlags(uint32_t Flags); // takes PreviewLock
    // Sets or clears the bits of Mask, reading the flags under PreviewLock.
    void ChangePreviewFlags(uint32_t Mask, bool On);
    void DoSetPreviewFlags(uint32_t Flags); // the caller holds PreviewLock
    // The video output's call for each frame it encodes while FPreviewFlags is not 0: Picture in
    // Enc's pixel format and size, Pts the frame's time in Enc's time base (Ost.SyncOutPts). Call it
    // holding no engine lock: it may wait for the main thread.
    void DoPreview(const TAVPicture& Picture, const AVCodecContext* Enc, int64_t Pts);

    // ---- Frame hooks (FFmpegHooks.cpp) ----
    void ReleaseFrameHooks(); // FrameHookRelease of FHookList, then FHookList := nil
    // The hook step of the video pre-processing, once per decoded picture after the caller has counted
    // it in FHookFrameNumber: the custom hook when FOnCustomHook is bound, else the frame-hook chain
    // while FUsingVHook is set, else nothing. Picture must be the engine's own writable copy (never a
    // decoder's frame): both kinds change it in place. PixFmt, Width, Height describe it (take them
    // from the frame); Pts in microseconds.
    void RunFrameHooks(TAVPicture& Picture, AVPixelFormat PixFmt, int Width, int Height, int64_t Pts);
    // The custom hook: picture -> 24-bit bitmap -> FOnCustomHook -> written back when Update is left
    // set (and the handler left the bitmap at the picture's size); StopHooking (or a failed conversion)
    // unbinds it and ends the chain for the rest of the run.
    void DoCustomHook(TAVPicture& Picture, AVPixelFormat PixFmt, int Width, int Height, int64_t Pts);
    // The same with the decoder context's pixel format and size.
    void DoCustomHook(TAVPicture& Picture, const AVCodecContext* Dec, int64_t Pts);

    // ==== option handlers (FFmpegOptions*.cpp) ====
    // Dispatcher and general options (FFmpegOptions.cpp). Every failure raises.
    void ParseOption(const std::string& Name, const std::string& Value);
    // The names the dispatcher handles itself, in dispatch order.
    static std::vector<std::string> OptionNames();
    bool SetDefaultOption(const char* Name, const char* Value);
    bool SetDefaultOptionInt(const char* Name, int32_t Value);
    void OptFormat(const std::string& Value);
    void OptVerbose(int32_t Value);
    void OptMap(const char* Value);
    void OptMapMetaData(const char* Value);
    void OptInputTsScale(const char* Value);
    int64_t ParseTime(const char* Context, const char* TimeText, bool IsDuration);
    void OptRecordingTime(const char* Name, const char* Value);
    void OptStartTime(const char* Name, const char* Value);
    void OptRecordingTimestamp(const char* Name, const char* Value);
    void OptInputTsOffset(const char* Name, const char* Value);
    void SetRecordingTime(int64_t Value);
    void OptMetadata(const char* Value);
    void AddMetadata(const std::string& Key, const std::string& Value);

    // Picture, audio and codec options (FFmpegCodecOptions.cpp).
    void OptFrameRate(const std::string& Value);
    void OptFrameSize(const std::string& Value);
    void OptAspect(const std::string& Value);
    void OptPixelFormat(const char* Value);
    void OptSampleFormat(const char* Value);
    void OptCropTop(int32_t Value);
    void OptCropBottom(int32_t Value);
    void OptCropLeft(int32_t Value);
    void OptCropRight(int32_t Value);
    void OptPadTop(int32_t Value);
    void OptPadBottom(int32_t Value);
    void OptPadLeft(int32_t Value);
    void OptPadRight(int32_t Value);
    void OptPadColor(int32_t Value);
    void SetPadColorYUV(uint8_t R, uint8_t G, uint8_t B);
    void OptQScale(float Value);
    void OptTopFieldFirst(int32_t Value);
    void OptMeThreshold(int32_t Value);
    void OptRcOverride(const char* Value);
    void OptIntraMatrix(const char* Value);
    void OptInterMatrix(const char* Value);
    // Reads 64 comma-separated coefficients (1..255) into Matrix.
    void ParseMatrix(uint16_t* Matrix, const char* Text);
    void OptPass(int32_t Value);
    bool OptBitrate(const std::string& Name, const std::string& Value);
    void OptAudioRate(int32_t Value);
    void OptAudioChannels(int32_t Value);
    void OptVideoChannel(int32_t Value);
    void OptVideoStandard(const char* Value);
    void OptVideoCodec(const std::string& Value);
    void OptAudioCodec(const std::string& Value);
    void OptSubtitleCodec(const std::string& Value);
    void SetCodecName(int32_t& StreamCopy, std::optional<std::string>& CodecName, const std::string& Value,
                      AVMediaType MediaType);
    void OptVideoTag(const std::string& Value);
    void OptAudioTag(const std::string& Value);
    void OptSubtitleTag(const std::string& Value);
    void OptVideoFilters(const std::string& Value);
    // A library copy of a matrix for an encoder context, which frees it itself; nullptr for none.
    static uint16_t* EncoderMatrixCopy(const std::optional<std::array<uint16_t, 64>>& Matrix);

    // Targets, presets, bitstream filters, statistics files (FFmpegPresets.cpp).
    void OptTarget(const char* Value);
    void SetTarget(const std::string& Target, const std::string& Norm, const std::string& DefaultNorm);
    void OptPreset(const std::string& Name, const std::string& Value);
    static void FindBuiltinPreset(const std::string& Name, std::string& Text);
    void OptBitstreamFilter(const std::string& Name, const std::string& Value);
    void OptVStats(bool Enable);
    void OptVStatsFile(const char* Value);

    // Handlers of other groups the dispatcher calls.
    // "vhook": "module args..." (split at "|" when the text holds one, else at blanks). Raises
    // FFmpegException "Failed to add video hook function: <text>" on failure (FFmpegHooks.cpp).
    void OptVideoHook(const char* Value);
    void OptNewVideoStream();
    void OptNewAudioStream();
    void OptNewSubtitleStream();

private:
    struct TOptionRow;
    static const TOptionRow* OptionTable(size_t& Count);
    void OptIgnored(const std::string& Name);
    [[noreturn]] void OptNotImplemented(const std::string& Name);
    void ParseMatrixInto(std::optional<std::array<uint16_t, 64>>& Matrix, const char* Text);
    // A name the libraries refused: raises the dispatcher's text for it.
    [[noreturn]] void RaiseRefusedOption(const std::string& Name, const std::string& Value);
    void DispatchBitrate(const std::string& Name, const std::string& Value);

public:
    // ==== end of option handlers ====

    // ======================= Fields =======================

    // File and map tables.
    std::array<AVFormatContext*, MAX_FILES> FInputFiles{};
    std::array<int64_t, MAX_FILES> FInputFilesTsOffset{};
    // Per input, on its clock (us, offset applied): an input opened at a start time sends nothing
    // before that point to the outputs. INT64_MIN: no such point.
    std::array<int64_t, MAX_FILES> FInputFilesCutTime{};
    double FInputFilesTsScale[MAX_FILES][MAX_STREAMS]{}; // 0.0 = no scaling
    std::array<const AVCodec*, MAX_CODECS> FInputCodecs{};
    int32_t FInputCodecCount = 0;
    int32_t FInputFileCount = 0;
    std::array<AVFormatContext*, MAX_FILES> FOutputFiles{};
    // Per output: its start time and its recording time (us), the "ss" and "t" given before it.
    std::array<int64_t, MAX_FILES> FOutputFilesStartTime{};
    std::array<int64_t, MAX_FILES> FOutputFilesRecordingTime{};
    std::array<const AVCodec*, MAX_CODECS> FOutputCodecs{};
    int32_t FOutputCodecCount = 0;
    int32_t FOutputFileCount = 0;
    std::array<TStreamMap, MAX_STREAM_MAPS> FStreamMaps{};
    int32_t FStreamMapCount = 0;
    std::array<TMetaDataMap, MAX_METADATA_MAPS> FMetaDataMaps{};
    int32_t FMetaDataMapCount = 0;

    // Run state.
    std::shared_ptr<TConvertThread> FWorkerThread; // guarded by FRunControl->Lock
    std::atomic<bool> FConverting{false};
    std::atomic<bool> FStopRequested{false};
    std::atomic<bool> FCompleted{false};
    std::atomic<bool> FFinished{false};
    bool FErrorOccurred = false;
    std::string FExceptionMessage;
    bool FJoinMode = false;
    bool FLimitByFurthestStream = false;
    int64_t FTotalDuration = -1; // us, -1 = none
    std::string FLastErrMsg;
    int64_t FProgressInterval = 500000; // us
    // How long a stopped run may still drain its decoders and encoders (us): what they hold comes
    // out when it is quick, and a deep look-ahead (HD encodes) does not hold the stop for seconds.
    int64_t FStopDrainBudget = 250000;
    // Whether a stop has outlasted the drain budget, counted from the stop's request: the run's
    // current step, its drains and its close all fall within the time a stop takes.
    bool StopCutsDrain();
    // Whether a stopped run still has the budget for Frames more frames of this encoder (each at
    // its measured cost): an HD look-ahead takes seconds to drain, a small or plain encoder not.
    // Always True without a stop.
    bool StopDrainFits(const TOutputStreamState& Ost, int64_t Frames);
    // Steady-clock microseconds of the stop's request (set by the thread that asks), 0 = none.
    std::atomic<int64_t> FStopSeenAt{0};
    int64_t FPreviewInterval = 100000; // us
    TFFmpegCustomHookEvent FOnCustomHook;
    TFFmpegPreviewBitmapEvent FOnPreviewBitmap;
    TFFmpegProgressEvent FOnProgress;
    TNotifyEvent FOnTerminate;
    TOpenedEncoderList FOpenedEncoders;
    TOpenedDecoderList FOpenedDecoders;
    std::unique_ptr<TRGBConverter> FHookConverter;
    std::unique_ptr<TRGBConverter> FPreviewConverter;

    // Format and picture options.
    std::string FForcedFormat;
    int32_t FFrameWidth = 0;
    int32_t FFrameHeight = 0;
    float FFrameAspectRatio = 0.0f;
    // The display aspect and picture size of the last video input opened, while no "aspect" option
    // has replaced them (0 x 0 otherwise): crop and pad then keep the input's sample aspect.
    int32_t FInputAspectWidth = 0, FInputAspectHeight = 0;
    // The turn that shows the last video input opened upright; the sizes above are after it.
    int32_t FInputTurn = 0;
    int32_t FFramePixFmt = -1;
    int32_t FAudioSampleFmt = -1;
    int32_t FPadTop = 0, FPadBottom = 0, FPadLeft = 0, FPadRight = 0;
    std::array<int32_t, 3> FPadColor{16, 128, 128}; // Y, U, V
    int32_t FCropTop = 0, FCropBottom = 0, FCropLeft = 0, FCropRight = 0;
    // Indexed by media type: video, audio, data, subtitle.
    std::array<int32_t, 4> FMaxFrames{INT32_MAX, INT32_MAX, INT32_MAX, INT32_MAX};
    AVRational FFrameRate{0, 0}; // 0/0 = none
    float FVideoQScale = 0.0f;
    // Quantiser matrices, 64 values each; nullopt = none. The encoder gets its own copy.
    std::optional<std::array<uint16_t, 64>> FIntraMatrix;
    std::optional<std::array<uint16_t, 64>> FInterMatrix;
    std::optional<std::string> FRcOverrideString;
    bool FVideoDisable = false;
    bool FSameQuality = false;
    bool FDoDeinterlace = false;
    bool FLoopInput = false;
    bool FQpHist = false;
    bool FUseVideoFilters = false;
    bool FIntraOnly = false;
    int32_t FVideoDiscard = 0;
    uint32_t FVideoCodecTag = 0;
    int32_t FMeThreshold = 0;
    std::optional<std::string> FVideoCodecName;
    AVFilterGraph* FFilterGraph = nullptr;
    std::string FVideoLanguage;
    std::string FVideoFilters;
    int32_t FTopFieldFirst = -1;
    int32_t FIntraDcPrecision = 8;
    int32_t FLoopOutput = -1;

    // Audio and subtitle options.
    int32_t FAudioSampleRate = 44100;
    int64_t FChannelLayout = 0;
    float FAudioQScale = -99999.0f;
    bool FAudioDisable = false;
    bool FSubtitleDisable = false;
    int32_t FAudioChannels = 2;
    std::optional<std::string> FAudioCodecName;
    std::optional<std::string> FSubtitleCodecName;
    uint32_t FAudioCodecTag = 0;
    uint32_t FSubtitleCodecTag = 0;
    std::string FAudioLanguage;
    std::string FSubtitleLanguage;

    // Muxing and timing.
    float FMuxPreload = 0.5f;           // s
    float FMuxMaxDelay = 0.7f;          // s
    int64_t FRecordingTime = INT64_MAX; // us
    double FRecordingSeconds = double(INT64_MAX) / 1000000;
    int64_t FStartTime = 0;          // us
    int64_t FRecordingTimestamp = 0; // s
    int64_t FInputTsOffset = 0;      // us
    bool FDoHexDump = false;
    bool FDoPktDump = false;
    bool FDoPsnr = false;
    int32_t FDoPass = 0;
    std::string FPassLogFileName;
    int32_t FAudioStreamCopy = 0;
    int32_t FVideoStreamCopy = 0;
    int32_t FSubtitleStreamCopy = 0;
    int32_t FVideoSyncMethod = -1;
    int32_t FAudioSyncMethod = 0;
    float FAudioDriftThreshold = 0.1f;
    bool FCopyTs = false;
    bool FShortest = false;
    int32_t FVideoGlobalHeader = 0;
    int32_t FProgramID = 0;
    int32_t FCopyInitialNonKeyframes = 0;
    int32_t FVideoChannel = 0;
    std::optional<std::string> FVStatsFileName;
    FILE* FVStatsFile = nullptr;
    std::optional<std::string> FVideoStandard;
    bool FRateEmu = false;
    bool FExitOnError = false;
    bool FUsingVHook = false;
    bool FInputSync = false;
    bool FForceFps = false;
    int32_t FAudioVolume = 256;
    int32_t FVerbose = 1;
    int32_t FThreadCount = 1;
    // Threads of each decoder and encoder of the run, set before it starts (the component
    // chooses them from the machine); the probe's decoder keeps one.
    int32_t FCodecThreads = 1;
    int64_t FVideoSize = 0;
    int64_t FAudioSize = 0;
    int64_t FExtraSize = 0;
    int32_t FFramesDup = 0;
    int32_t FFramesDrop = 0;
    int64_t FLimitFileSize = 0; // 0 = no limit
    int32_t FPgmYuvHack = 0;
    float FDtsDeltaThreshold = 10.0f;
    int32_t FSwsFlags = 4; // bicubic
    TOptionContexts FOptions{};

    // Work buffers (library memory).
    uint8_t* FAudioBuf = nullptr;
    uint32_t FAllocatedAudioBufSize = 0;
    uint8_t* FAudioOut = nullptr;
    uint32_t FAllocatedAudioOutSize = 0;
    uint8_t* FInputTmp = nullptr;
    uint8_t* FSamples = nullptr;
    int32_t FSamplesSize = 0;
    int32_t FBitBufferSize = 262144;
    uint8_t* FBitBuffer = nullptr;
    uint8_t* FPreProcessBuffer = nullptr;
    int32_t FPreProcessBufferSize = 0;
    uint8_t* FSubtitleOutBuffer = nullptr; // 1 MiB, made at the first subtitle

    // Bitstream filters: names for the next stream of each type, and per output file and stream.
    std::vector<std::string> FVideoBitstreamFilters;
    std::vector<std::string> FAudioBitstreamFilters;
    std::vector<std::string> FSubtitleBitstreamFilters;
    std::vector<std::string> FBitstreamFilters[MAX_FILES][MAX_STREAMS];

    // Output metadata pairs of the option "metadata", in order (a key may stand twice).
    std::vector<std::pair<std::string, std::string>> FMetadata;

    // Frame hooks, custom hook and preview.
    TFrameHookEntry* FHookList = nullptr;
    std::vector<char*> FHookArgs; // library copies of the "vhook" texts; hooks point into them until released
    int32_t FHookFrameNumber = 0;
    std::atomic<uint32_t> FPreviewFlags{0}; // bit 0 preview window, bit 1 preview-bitmap notice
    std::shared_ptr<TPreviewer> FPreviewer; // under PreviewLock; a hand-over keeps its own share
    std::function<int64_t()> FPreviewClock; // us; empty: the library clock
    int64_t FLastPreviewTime = 0;
    int64_t FCurrentTime = 0;

    // Transcode loop.
    int64_t FTimerStart = 0;
    // Monotonic clock (us) of the progress interval; the library's when empty (tests set their own).
    std::function<int64_t()> FReportClock;
    // The one frame every decoded picture or sample block of a run is received into.
    AVFrame* FDecodedFrame = nullptr;

    // Streams between opening and the run (see TInputStreamSlot, TOutputStreamSlot).
    std::array<TInputStreamSlot, MAX_CODECS> FInputStreamSlots{};
    std::array<TOutputStreamSlot, MAX_CODECS> FOutputStreamSlots{};
    // Our own I/O context of an input opened by a "unicode:" address (closed after the input).
    std::array<AVIOContext*, MAX_FILES> FInputFilesIO{};
    // The muxer's private options of each output, for its header.
    std::array<AVDictionary*, MAX_FILES> FOutputFilesOpts{};
    // Whether each output runs its video through the filter graph.
    std::array<bool, MAX_FILES> FOutputUseVideoFilters{};
    // The chain of each output as "vfilters" stood when it was opened: each output gets its own.
    std::array<std::string, MAX_FILES> FOutputVideoFilters{};
    // Whether the muxer of each output took a packet in this run; a run that did not complete
    // removes the outputs that took none (they hold a header at most, and this task made them).
    std::array<bool, MAX_FILES> FOutputWritten{};
    // Whether a stopped run left an encoded video or audio stream of each output without a packet:
    // a file without its picture or sound, which is removed as well.
    std::array<bool, MAX_FILES> FOutputStarved{};

protected:
    // Stops a run and waits until every thread of it has ended, its notice included. A derived
    // class calls it first in its destructor: the run must not outlive the derived part.
    void EndRun();

    std::shared_ptr<TRunControl> FRunControl;

private:
    int32_t OutputFileIndexOf(const AVFormatContext* Oc) const;
    AVStream* NewOutputStream(AVFormatContext* Oc, std::vector<std::string>& Bsf);
    const AVCodec* ChooseEncoder(AVFormatContext* Oc, const std::optional<std::string>& Name,
                                 AVMediaType Type, AVCodecID& Id);
    AVCodecContext* AllocEncoder(const AVCodec* Codec, AVMediaType Type, AVCodecID Id);
    void DropUnfinishedSlot();
    void CheckExplicitMapping(TTranscodeTables& T, TOutputStreamState& Ost, const TStreamMap& M);
    void FindMatchingInputStream(TTranscodeTables& T, TOutputStreamState& Ost, int OutFile);
    int FindProgramStream(TTranscodeTables& T, int Type, int ProgramID, int OutFile);
    static int OutputMediaType(const TOutputStreamState& Ost);
    void CopyStreamParameters(TOutputStreamState& Ost, TInputStreamState& Ist);
    // Owner: a later group of a join, which converts its own input for group 0's encoder.
    void SetupEncoding(TTranscodeTables& T, int32_t I, TOutputStreamState& Ost, TInputStreamState& Ist,
                       const TOutputStreamState* Owner = nullptr);
    // Join switch: what group From still holds (graph pictures, resampled samples) is not lost; the
    // samples not yet encoded go on in To, the next group of the same stream.
    // Join mode: what a finished part's graph and resampler still hold goes on to its encoder.
    void FinishJoinedPart(TTranscodeTables& T, TOutputStreamState& Ost);
    void OpenPassLogFile(int32_t I, TOutputStreamState& Ost, AVCodecContext* C);
    [[noreturn]] void FailWithMapping(TTranscodeTables& T, const std::string& Msg);
    void ReportUnusedOptions(AVDictionary* Left, const std::string& What);

    int64_t FilterSwsFlags() const;
    int BuildFilterGraph(TOutputStreamState& Ost, int Width, int Height, int PixFmt, AVRational Sar,
                         int ChainWidth, int ChainHeight, bool SetEncoderSize);
    void TakeFilteredPictures(TOutputStreamState& Ost, const TFilteredPictureSink& Out);
    void FollowChainFrameRate(const TInputStreamState& Ist, TOutputStreamState& Ost);
    AVRational InputFrameRate(const TInputStreamState& Ist) const;
    void EndFilterGraph(TOutputStreamState& Ost, int64_t EndPts, const TFilteredPictureSink& Out);

    // What a stop does: break the run, raise the notice of a task never started (claimed here,
    // under the run lock, against a start on another thread), or nothing (ended).
    enum class TStopAction { None, Break, Notice };
    TStopAction ClaimStop();
    // The notice of a task never started, from a short-lived thread; ClaimStop claimed it.
    void RaiseTerminateFromThread(bool AWait);
    // Sets the stop flag, opens the pause gate and starts a run never started; its thread.
    std::shared_ptr<TConvertThread> RequestBreak();
    void WaitForRunThreads();

    // Threads this object started whose run touches it; destruction waits for their end.
    std::vector<std::shared_ptr<TThread>> FRunThreads;
    std::atomic<bool> FTerminateThreadStarted{false};
    std::shared_ptr<TThread> FTerminateThread; // the notice of a task stopped before it started
};

// Position of an output stream's sync input, in seconds from StartTime (us).
double GetSyncInputTime(const TOutputStreamState& Ost, int64_t StartTime);
// Mean squared error to decibels.
double Psnr(double X);

} // namespace trx
