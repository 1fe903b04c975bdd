// The registry of codecs a run opened and has not closed yet, so that an aborted run still closes
// each of them exactly once.
#include "engine/FFmpeg.h"
#include "engine/FFmpegLoader.h"
#include "platform/MainThread.h"

#include <algorithm>

namespace trx {

namespace {

template <class TList, class TRecord> void RemoveFirst(TList& List, TRecord* Record) {
    auto It = std::find(List.begin(), List.end(), Record);
    if (It != List.end())
        List.erase(It);
}

} // namespace

void AddOpenCodec(TOpenedEncoderList& List, TOutputStreamState* Ost) {
    List.push_front(Ost);
}
void AddOpenCodec(TOpenedDecoderList& List, TInputStreamState* Ist) {
    List.push_front(Ist);
}
void RemoveOpenCodec(TOpenedEncoderList& List, TOutputStreamState* Ost) {
    RemoveFirst(List, Ost);
}
void RemoveOpenCodec(TOpenedDecoderList& List, TInputStreamState* Ist) {
    RemoveFirst(List, Ist);
}

void CloseOpenEncoders(TOpenedEncoderList& List) {
    while (!List.empty()) {
        TOutputStreamState* Ost = List.front();
        List.pop_front();
        if (!Ost || !Ost->EncodingNeeded || !Ost->EncCtx)
            continue;
        // The two-pass statistics text is ours; the library frees the matrices with the context.
        // Not under CodecLock, as the run's own close (CloseEncoders).
        ffapi::av_freep(&Ost->EncCtx->stats_in);
        ffapi::avcodec_free_context(&Ost->EncCtx);
    }
}

void CloseOpenDecoders(TOpenedDecoderList& List) {
    while (!List.empty()) {
        TInputStreamState* Ist = List.front();
        List.pop_front();
        if (!Ist || !Ist->DecodingNeeded || !Ist->DecCtx)
            continue;
        TCodecLockGuard G;
        ffapi::avcodec_free_context(&Ist->DecCtx);
    }
}

} // namespace trx
