// The engine object's data model: construction and defaults, reset, clean-up and the opened-codec
// registry.
#include "EngineLibs.h"

#include "engine/FFmpeg.h"
#include "engine/FFmpegLoader.h"
#include "engine/UnicodeProtocol.h"
#include "platform/WideString.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <climits>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

namespace fs = std::filesystem;
using namespace trx;

namespace {

// One row of the table of defaults: a label for failure messages and a predicate that holds while
// the field, or group of fields, has its default value.
struct TDefault {
    const char* Field;
    std::function<bool(const TCustomFFmpeg&)> Holds;
};

// The first argument is turned into text and not checked against the class, so labels such as
// VideoFlags or Sizes can stand for a group. The expression must call the object f, the lambda's
// parameter, and may hold commas only inside parentheses, since the preprocessor would split it
// there.
#define DEF(field, expr)                                                                                     \
    TDefault {                                                                                               \
#field, [](const TCustomFFmpeg& f) { return (expr); }                                                \
    }

// Built on the first call and then shared by the tests, which run it after construction, after
// InitDefaults and after Reset. A new defaulted field needs a row here and a different value in
// Dirty; otherwise a reset that forgets it goes unnoticed.
const std::vector<TDefault>& Defaults() {
    static const std::vector<TDefault> Table = {
        DEF(FInputFilesTsScale, f.FInputFilesTsScale[0][0] == 0.0 && f.FInputFilesTsScale[19][19] == 0.0 &&
                                    f.FInputFilesTsScale[7][3] == 0.0),
        DEF(FInputFileCount, f.FInputFileCount == 0),
        DEF(FOutputFileCount, f.FOutputFileCount == 0),
        DEF(FStreamMapCount, f.FStreamMapCount == 0),
        DEF(FMetaDataMapCount, f.FMetaDataMapCount == 0),
        DEF(FForcedFormat, f.FForcedFormat.empty()),
        DEF(FFrameWidth, f.FFrameWidth == 0 && f.FFrameHeight == 0),
        DEF(FFrameAspectRatio, f.FFrameAspectRatio == 0.0f),
        DEF(FFramePixFmt, f.FFramePixFmt == -1 && f.FAudioSampleFmt == -1),
        DEF(FPad, f.FPadTop == 0 && f.FPadBottom == 0 && f.FPadLeft == 0 && f.FPadRight == 0),
        DEF(FPadColor, f.FPadColor[0] == 16 && f.FPadColor[1] == 128 && f.FPadColor[2] == 128),
        DEF(FCrop, f.FCropTop == 0 && f.FCropBottom == 0 && f.FCropLeft == 0 && f.FCropRight == 0),
        DEF(FMaxFrames, f.FMaxFrames[0] == INT32_MAX && f.FMaxFrames[1] == INT32_MAX &&
                            f.FMaxFrames[2] == INT32_MAX && f.FMaxFrames[3] == INT32_MAX),
        DEF(FFrameRate, f.FFrameRate.num == 0 && f.FFrameRate.den == 0),
        DEF(FVideoQScale, f.FVideoQScale == 0.0f),
        DEF(FIntraMatrix, !f.FIntraMatrix && !f.FInterMatrix && !f.FRcOverrideString),
        DEF(VideoFlags, !f.FVideoDisable && !f.FSameQuality && !f.FDoDeinterlace && !f.FLoopInput &&
                            !f.FQpHist && !f.FUseVideoFilters && !f.FIntraOnly),
        DEF(FVideoDiscard, f.FVideoDiscard == 0 && f.FVideoCodecTag == 0 && f.FMeThreshold == 0),
        DEF(FVideoCodecName, !f.FVideoCodecName && f.FFilterGraph == nullptr),
        DEF(FVideoLanguage, f.FVideoLanguage.empty() && f.FVideoFilters.empty()),
        DEF(FTopFieldFirst, f.FTopFieldFirst == -1),
        DEF(FIntraDcPrecision, f.FIntraDcPrecision == 8),
        DEF(FLoopOutput, f.FLoopOutput == -1),
        DEF(FAudioSampleRate, f.FAudioSampleRate == 44100),
        DEF(FChannelLayout, f.FChannelLayout == 0),
        DEF(FAudioQScale, f.FAudioQScale == -99999.0f),
        DEF(FAudioDisable, !f.FAudioDisable && !f.FSubtitleDisable),
        DEF(FAudioChannels, f.FAudioChannels == 2),
        DEF(FAudioCodecName, !f.FAudioCodecName && !f.FSubtitleCodecName),
        DEF(FAudioCodecTag, f.FAudioCodecTag == 0 && f.FSubtitleCodecTag == 0),
        DEF(FAudioLanguage, f.FAudioLanguage.empty() && f.FSubtitleLanguage.empty()),
        DEF(FMuxPreload, f.FMuxPreload == 0.5f),
        DEF(FMuxMaxDelay, f.FMuxMaxDelay == 0.7f),
        DEF(FRecordingTime, f.FRecordingTime == INT64_MAX),
        DEF(FRecordingSeconds, f.FRecordingSeconds == double(INT64_MAX) / 1000000),
        DEF(FStartTime, f.FStartTime == 0 && f.FRecordingTimestamp == 0 && f.FInputTsOffset == 0),
        DEF(FDoHexDump, !f.FDoHexDump && !f.FDoPktDump && !f.FDoPsnr),
        DEF(FDoPass, f.FDoPass == 0 && f.FPassLogFileName.empty()),
        DEF(FStreamCopy, f.FAudioStreamCopy == 0 && f.FVideoStreamCopy == 0 && f.FSubtitleStreamCopy == 0),
        DEF(FVideoSyncMethod, f.FVideoSyncMethod == -1),
        DEF(FAudioSyncMethod, f.FAudioSyncMethod == 0),
        DEF(FAudioDriftThreshold, f.FAudioDriftThreshold == 0.1f),
        DEF(FCopyTs, !f.FCopyTs && !f.FShortest),
        DEF(FVideoGlobalHeader, f.FVideoGlobalHeader == 0 && f.FProgramID == 0 &&
                                    f.FCopyInitialNonKeyframes == 0 && f.FVideoChannel == 0),
        DEF(FVStatsFileName, !f.FVStatsFileName && f.FVStatsFile == nullptr && !f.FVideoStandard),
        DEF(RunFlags, !f.FRateEmu && !f.FExitOnError && !f.FUsingVHook && !f.FInputSync && !f.FForceFps),
        DEF(FAudioVolume, f.FAudioVolume == 256),
        DEF(FVerbose, f.FVerbose == 1),
        DEF(FThreadCount, f.FThreadCount == 1),
        DEF(Sizes, f.FVideoSize == 0 && f.FAudioSize == 0 && f.FExtraSize == 0),
        DEF(FFramesDup, f.FFramesDup == 0 && f.FFramesDrop == 0),
        DEF(FLimitFileSize, f.FLimitFileSize == 0),
        DEF(FPgmYuvHack, f.FPgmYuvHack == 0),
        DEF(FDtsDeltaThreshold, f.FDtsDeltaThreshold == 10.0f),
        DEF(FSwsFlags, f.FSwsFlags == 4),
        DEF(FOptions, f.FOptions.CodecOpts[0] == nullptr && f.FOptions.FormatOpts == nullptr &&
                          f.FOptions.SwsOpts == nullptr && f.FOptions.OptNameCount == 0),
        DEF(AudioBuffers, f.FAudioBuf == nullptr && f.FAudioOut == nullptr && f.FInputTmp == nullptr &&
                              f.FSamples == nullptr && f.FAllocatedAudioBufSize == 0 &&
                              f.FAllocatedAudioOutSize == 0 && f.FSamplesSize == 0),
        DEF(BitstreamFilters, f.FVideoBitstreamFilters.empty() && f.FAudioBitstreamFilters.empty() &&
                                  f.FSubtitleBitstreamFilters.empty()),
        DEF(FBitBufferSize, f.FBitBufferSize == 262144),
        DEF(FBitBuffer, f.FBitBuffer == nullptr && f.WorkerThread() == nullptr && f.FHookList == nullptr &&
                            f.FPreProcessBuffer == nullptr),
        DEF(FTotalDuration, f.FTotalDuration == -1),
        DEF(FHookFrameNumber, f.FHookFrameNumber == 0),
        DEF(FPreviewFlags, f.FPreviewFlags == 0 && f.FLastPreviewTime == 0 && f.FCurrentTime == 0),
        DEF(FErrorOccurred, !f.FErrorOccurred),
    };
    return Table;
}

// Gives every defaulted field another value.
void Dirty(TCustomFFmpeg& f) {
    // One of the three places the table samples in this array, so a reset that skips the array is
    // noticed.
    f.FInputFilesTsScale[7][3] = 2.0;
    // The counts are raised without filling the tables behind them. A test that goes on to clean
    // up with the libraries loaded must set the file counts back to 0 first, as the Reset test
    // does.
    f.FInputFileCount = 3;
    f.FOutputFileCount = 2;
    f.FStreamMapCount = 5;
    f.FMetaDataMapCount = 1;
    f.FForcedFormat = "avi";
    f.FFrameWidth = f.FFrameHeight = 100;
    f.FFrameAspectRatio = 1.5f;
    f.FFramePixFmt = f.FAudioSampleFmt = 3;
    f.FPadTop = f.FPadBottom = f.FPadLeft = f.FPadRight = 2;
    f.FPadColor = {1, 2, 3};
    f.FCropTop = f.FCropBottom = f.FCropLeft = f.FCropRight = 4;
    f.FMaxFrames = {1, 2, 3, 4};
    f.FFrameRate = AVRational{25, 1};
    f.FVideoQScale = 3.0f;
    // The default is "no matrix", so creating one is already a change, whatever values it holds.
    f.FIntraMatrix.emplace();
    f.FInterMatrix.emplace();
    f.FRcOverrideString = "1,2,3";
    f.FVideoDisable = f.FSameQuality = f.FDoDeinterlace = f.FLoopInput = f.FQpHist = true;
    f.FUseVideoFilters = f.FIntraOnly = true;
    f.FVideoDiscard = f.FMeThreshold = 1;
    f.FVideoCodecTag = 0x44495658;
    f.FVideoCodecName = "mpeg4";
    f.FVideoLanguage = f.FVideoFilters = "x";
    f.FTopFieldFirst = 1;
    f.FIntraDcPrecision = 9;
    // Zero is a real change here because the default is -1.
    f.FLoopOutput = 0;
    f.FAudioSampleRate = 8000;
    f.FChannelLayout = 3;
    f.FAudioQScale = 1.0f;
    f.FAudioDisable = f.FSubtitleDisable = true;
    f.FAudioChannels = 6;
    f.FAudioCodecName = "mp2";
    // The default is "no name". An empty name still counts as set and so differs from it; the same
    // goes for FVStatsFileName below.
    f.FSubtitleCodecName = "";
    f.FAudioCodecTag = f.FSubtitleCodecTag = 7;
    f.FAudioLanguage = f.FSubtitleLanguage = "de";
    f.FMuxPreload = f.FMuxMaxDelay = 3.0f;
    f.FRecordingTime = 5;
    f.FRecordingSeconds = 5;
    f.FStartTime = f.FRecordingTimestamp = f.FInputTsOffset = 7;
    f.FDoHexDump = f.FDoPktDump = f.FDoPsnr = true;
    f.FDoPass = 2;
    f.FPassLogFileName = "log";
    f.FAudioStreamCopy = f.FVideoStreamCopy = f.FSubtitleStreamCopy = 1;
    f.FVideoSyncMethod = 2;
    f.FAudioSyncMethod = 3;
    f.FAudioDriftThreshold = 1.0f;
    f.FCopyTs = f.FShortest = true;
    f.FVideoGlobalHeader = f.FProgramID = f.FCopyInitialNonKeyframes = f.FVideoChannel = 1;
    f.FVStatsFileName = "";
    f.FVideoStandard = "pal";
    f.FRateEmu = f.FExitOnError = f.FUsingVHook = f.FInputSync = f.FForceFps = true;
    f.FAudioVolume = 100;
    f.FVerbose = 3;
    f.FThreadCount = 2;
    f.FVideoSize = f.FAudioSize = f.FExtraSize = 9;
    f.FFramesDup = f.FFramesDrop = 9;
    f.FLimitFileSize = 9;
    f.FPgmYuvHack = 1;
    f.FDtsDeltaThreshold = 1.0f;
    f.FSwsFlags = 1;
    f.FVideoBitstreamFilters = {"h264_mp4toannexb"};
    f.FAudioBitstreamFilters = {"aac_adtstoasc"};
    f.FSubtitleBitstreamFilters = {"null"};
    f.FBitBufferSize = 5;
    f.FTotalDuration = 10;
    f.FHookFrameNumber = 4;
    f.FPreviewFlags = 3;
    // Buffers, option contexts, the worker thread and the hook list are not touched here, so their
    // rows in the table show that they are still null and not that a reset clears them.
    f.FErrorOccurred = true;
}

} // namespace

// Checks the table twice, on a new object and after Dirty plus InitDefaults, so that the
// constructor and InitDefaults cannot drift apart. The second half also pins down what
// InitDefaults must leave alone.
TEST(EngineObject, ConstructionAndInitDefaultsGiveTheDefaults) {
    TCustomFFmpeg f;
    for (const TDefault& D : Defaults())
        EXPECT_TRUE(D.Holds(f)) << "after construction: " << D.Field;
    // The two intervals are checked apart from the table because they are set at construction but
    // kept by InitDefaults, as the second half shows.
    EXPECT_EQ(f.FProgressInterval, 500000);
    EXPECT_EQ(f.FPreviewInterval, 100000);
    EXPECT_FALSE(f.FConverting || f.FStopRequested || f.FCompleted || f.FFinished);
    EXPECT_TRUE(f.FOpenedEncoders.empty() && f.FOpenedDecoders.empty());
    ASSERT_TRUE(f.FHookConverter && f.FPreviewConverter);

    Dirty(f);
    // Fields InitDefaults leaves alone.
    f.FProgressInterval = 1;
    f.FPreviewInterval = 2;
    f.FJoinMode = f.FLimitByFurthestStream = true;
    f.FExceptionMessage = "kept";
    f.FLastErrMsg = "kept too";
    f.FMetadata.emplace_back("title", "a=b");
    // The entry outlives InitDefaults while FStreamMapCount goes back to 0, so the count alone
    // tells which entries are in use. The 4 is the last member, SyncStreamIndex, read back below.
    f.FStreamMaps[0] = TStreamMap{1, 2, 3, 4};
    f.FOnTerminate = [](TCustomFFmpeg&) {};
    f.FBitstreamFilters[1][2] = {"noise"};

    f.InitDefaults();
    for (const TDefault& D : Defaults())
        EXPECT_TRUE(D.Holds(f)) << "after InitDefaults: " << D.Field;
    EXPECT_EQ(f.FProgressInterval, 1);
    EXPECT_EQ(f.FPreviewInterval, 2);
    // InitDefaults keeps these two settings, whereas Reset clears them; the test of Reset below
    // checks that side.
    EXPECT_TRUE(f.FJoinMode && f.FLimitByFurthestStream);
    EXPECT_EQ(f.FExceptionMessage, "kept");
    EXPECT_EQ(f.FLastErrMsg, "kept too");
    ASSERT_EQ(f.FMetadata.size(), 1u);
    EXPECT_EQ(f.FStreamMaps[0].SyncStreamIndex, 4) << "the tables themselves are not cleared";
    EXPECT_TRUE(bool(f.FOnTerminate));
    EXPECT_EQ(f.FBitstreamFilters[1][2].size(), 1u);
}

TEST(EngineObject, ResetAndCleanupDoNothingWithoutTheLibraries) {
    // Once loaded, the libraries stay for the rest of the process, so after another test has
    // loaded them this condition cannot be produced any more.
    if (FFLoader.LibsLoaded(EngineLibraries))
        GTEST_SKIP() << "needs a process where the libraries were never loaded (ctest runs each test alone)";
    TCustomFFmpeg f;
    Dirty(f);
    // Serves as a probe: Reset with the libraries loaded clears this flag, so finding it still
    // true shows that Reset returned early. FVerbose does the same for the defaults, staying at
    // Dirty's 3 instead of 1.
    f.FFinished = true;
    f.FOutputFileCount = 2;
    f.Reset();
    EXPECT_TRUE(f.FFinished) << "Reset did something";
    EXPECT_EQ(f.FVerbose, 3);
    f.Cleanup();
    EXPECT_EQ(f.FOutputFileCount, 2) << "Cleanup did something";
    EXPECT_TRUE(f.FVideoCodecName.has_value());
    EXPECT_EQ(f.FOptions.CodecOpts[0], nullptr);
    // No contexts were put in the output table, so the count returns to 0 before the object is
    // destroyed.
    f.FOutputFileCount = 0;
}

// The first Reset creates the option contexts and the second has to free them before making new
// ones. Dirty in between gives the second call something to restore.
TEST(EngineObject, ResetTwiceFreesTheFirstOptionContexts) {
    ASSERT_TRUE(EnsureEngineLibsLoaded());
    TCustomFFmpeg f;
    f.Reset();
    ASSERT_NE(f.FOptions.CodecOpts[0], nullptr);
    ASSERT_NE(f.FOptions.FormatOpts, nullptr);
    ASSERT_NE(f.FOptions.SwsOpts, nullptr);
    Dirty(f);
    f.FInputFileCount = f.FOutputFileCount = 0; // no files in the tables
    // These run flags are not part of the table or of Dirty, so they are set and checked by hand.
    f.FFinished = f.FCompleted = f.FStopRequested = f.FConverting = true;
    f.FJoinMode = f.FLimitByFurthestStream = true;
    f.Reset(); // a leak of the first contexts fails this test under the leak checker
    for (const TDefault& D : Defaults()) {
        // The table expects null option contexts, which is right after construction but not after
        // Reset, which has just created them. The comparison goes by the label, so renaming that
        // row would break the exception.
        if (std::string(D.Field) != "FOptions") {
            EXPECT_TRUE(D.Holds(f)) << "after Reset: " << D.Field;
        }
    }
    EXPECT_FALSE(f.FFinished || f.FCompleted || f.FStopRequested || f.FConverting);
    EXPECT_FALSE(f.FJoinMode || f.FLimitByFurthestStream);
    // Looks at the last of the five codec contexts, so a set that was rebuilt only in part is
    // noticed.
    EXPECT_NE(f.FOptions.CodecOpts[4], nullptr);
}

namespace {

// An output context as output opening leaves it, for the file at Path.
AVFormatContext* OutputFor(const std::string& Path) {
    // The "null" muxer lets a context carry a path without opening or writing the file, so the
    // tests decide what is on disk. If allocation fails, the expectation is reported and null is
    // returned. The caller owns the context until it is put in an engine's table, where Cleanup
    // frees it.
    AVFormatContext* Oc = nullptr;
    EXPECT_GE(ffapi::avformat_alloc_output_context2(&Oc, nullptr, "null", Path.c_str()), 0);
    return Oc;
}

void WriteFile(const fs::path& P, const std::string& Bytes) {
    // The stream is a temporary, so the file is flushed and closed when this statement ends and
    // its size is final before Cleanup looks at it. Empty Bytes still create the file.
    std::ofstream(P, std::ios::binary) << Bytes;
}

} // namespace

// Cleanup removes an output that was created but got no data. The cases around that rule are a
// file with content, a FIFO that has size 0 but is not a regular file, and a path where nothing
// exists.
TEST(EngineObject, CleanupDeletesOnlyEmptyRegularOutputs) {
    ASSERT_TRUE(EnsureEngineLibsLoaded());
    const fs::path Dir = fs::path(TRX_BINARY_DIR) / "tests" / "cleanup_outputs";
    // Leftovers of an aborted run must go first: mkfifo fails if the name already exists.
    fs::remove_all(Dir);
    fs::create_directories(Dir);
    const fs::path Empty = Dir / "empty.avi", Full = Dir / "full.avi", Fifo = Dir / "fifo",
                   Gone = Dir / "gone";
    WriteFile(Empty, "");
    WriteFile(Full, "data");
    ASSERT_EQ(mkfifo(Fifo.c_str(), 0600), 0) << "a FIFO reports size 0 like /dev/null";

    TCustomFFmpeg f;
    // Creates the option contexts, so that the check for null after Cleanup has something to
    // prove.
    f.Reset();
    const fs::path Paths[] = {Empty, Full, Fifo, Gone};
    for (const fs::path& P : Paths)
        f.FOutputFiles[f.FOutputFileCount++] = OutputFor(P.string());
    // A name handed to the libraries as an address is found again by its own name.
    const fs::path Wide = Dir / "leer-\xC3\xA4.avi";
    WriteFile(Wide, "");
    // The context stores the encoded form of the name, which is not the path on disk. Cleanup has
    // to turn it back before it can test and delete the file; otherwise the empty file would stay.
    f.FOutputFiles[f.FOutputFileCount++] = OutputFor(EncodeUnicodeURL(Utf8ToWide(Wide.string())));
    f.Cleanup();
    EXPECT_FALSE(fs::exists(Empty));
    EXPECT_TRUE(fs::exists(Full));
    EXPECT_TRUE(fs::is_fifo(Fifo));
    EXPECT_FALSE(fs::exists(Gone));
    EXPECT_FALSE(fs::exists(Wide));
    // The count and the entries are both cleared, which lets the same object be filled again below
    // without another Reset.
    EXPECT_EQ(f.FOutputFileCount, 0);
    EXPECT_EQ(f.FOutputFiles[0], nullptr);
    EXPECT_EQ(f.FOptions.CodecOpts[0], nullptr) << "option contexts freed";

    // Join mode: every entry is the same context, freed once (a double free fails under ASan).
    WriteFile(Empty, "");
    // The first Cleanup deleted this file, so it is created again to show that join mode also
    // removes an empty output.
    f.FJoinMode = true;
    AVFormatContext* Shared = OutputFor(Empty.string());
    // Three entries, one context: Cleanup has to free it once, delete its file and still clear the
    // other entries, which would otherwise point to freed memory.
    f.FOutputFiles[0] = f.FOutputFiles[1] = f.FOutputFiles[2] = Shared;
    f.FOutputFileCount = 3;
    f.Cleanup();
    EXPECT_FALSE(fs::exists(Empty));
    EXPECT_EQ(f.FOutputFiles[1], nullptr);
    fs::remove_all(Dir);
}

// The registry lists stream states whose codecs are open, so that they can be closed after an
// abort. The test covers a listed encoder, a stream copy, a codec already closed the normal way,
// and the same choice on the decoder side.
TEST(EngineObject, RegistryClosesEachOpenCodecOnce) {
    ASSERT_TRUE(EnsureEngineLibsLoaded());
    TOutputStreamState Encoded, Copied, Closed;
    Encoded.EncodingNeeded = 1;
    Encoded.EncCtx = ffapi::avcodec_alloc_context3(nullptr);
    // Nothing in this test frees the buffer later, so CloseOpenEncoders has to release it along
    // with the context; if it did not, the leak checker would report it.
    Encoded.EncCtx->stats_in = static_cast<char*>(ffapi::av_malloc(16)); // ours to free
    Copied.EncodingNeeded = 0;
    Copied.EncCtx = ffapi::avcodec_alloc_context3(nullptr);
    Closed.EncodingNeeded = 1;
    Closed.EncCtx = ffapi::avcodec_alloc_context3(nullptr);
    TInputStreamState Decoded, NotDecoded;
    Decoded.DecodingNeeded = 1;
    Decoded.DecCtx = ffapi::avcodec_alloc_context3(nullptr);
    NotDecoded.DecodingNeeded = 0;
    NotDecoded.DecCtx = ffapi::avcodec_alloc_context3(nullptr);

    // The lists hold the addresses of the stream states above and not copies, so a state must stay
    // alive for as long as it is listed.
    TOpenedEncoderList Encoders;
    TOpenedDecoderList Decoders;
    AddOpenCodec(Encoders, &Encoded);
    AddOpenCodec(Encoders, &Copied);
    AddOpenCodec(Encoders, &Closed);
    EXPECT_EQ(Encoders.front(), &Closed) << "new nodes go to the front";
    // A normal close removes its record; the codec is then closed by its owner.
    RemoveOpenCodec(Encoders, &Closed);
    ffapi::avcodec_free_context(&Closed.EncCtx);
    // Removing an unlisted state has to be harmless, so a close path can call this without knowing
    // whether the state was registered.
    RemoveOpenCodec(Encoders, &Closed); // not listed: nothing
    AddOpenCodec(Decoders, &Decoded);
    AddOpenCodec(Decoders, &NotDecoded);

    // Two encoders are left at this point, Copied and then Encoded. Both records go, but only
    // Encoded loses its context, because its EncodingNeeded is 1. The decoders are sorted out in
    // the same way by DecodingNeeded.
    CloseOpenEncoders(Encoders);
    CloseOpenDecoders(Decoders);
    EXPECT_TRUE(Encoders.empty());
    EXPECT_TRUE(Decoders.empty());
    EXPECT_EQ(Encoded.EncCtx, nullptr);
    EXPECT_EQ(Decoded.DecCtx, nullptr);
    EXPECT_NE(Copied.EncCtx, nullptr) << "a stream copy has no encoder to close";
    EXPECT_NE(NotDecoded.DecCtx, nullptr);
    CloseOpenEncoders(Encoders); // an empty list: nothing closes twice
    // The registry dropped the records of these two without touching their contexts, so they still
    // belong to the test and are freed here.
    ffapi::avcodec_free_context(&Copied.EncCtx);
    ffapi::avcodec_free_context(&NotDecoded.DecCtx);
}
