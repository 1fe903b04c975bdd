// The option records of the "Output Options" dialog: the profile's and the user's choices, read
// with the input's stream values where a choice says "Auto", and the reserved output name.

#include "app/MCommonFun.h"
#include "app/OptionFrm.h"
#include "engine/AVProbe.h"

#include <QCheckBox>
#include <QFileInfo>
#include <QLineEdit>
#include <QRadioButton>
#include <QRegularExpression>
#include <climits>
#include <cmath>
#include <stdexcept>

namespace trx {

namespace {

// Clamps to the int range instead of wrapping, so an oversized number typed in a box ends as
// INT_MAX or INT_MIN.
int Saturate(long long v) {
    return v > INT_MAX ? INT_MAX : v < INT_MIN ? INT_MIN : int(v);
}

// Returns -1 for anything that is not a digit of the base, which is what ends the loop in
// ReadNumber. Letters count in base 16 only.
int DigitValue(QChar c, int base) {
    const char16_t u = c.unicode();
    if (u >= u'0' && u <= u'9')
        return u - u'0';
    if (base == 16 && u >= u'a' && u <= u'f')
        return u - u'a' + 10;
    if (base == 16 && u >= u'A' && u <= u'F')
        return u - u'A' + 10;
    return -1;
}

// Reads sign and digits from text at pos; digits counts what was read. Hex after "$" or "0x".
long long ReadNumber(const QString& text, qsizetype& pos, int& digits) {
    bool negative = false;
    // The sign comes before the hex prefix, so "-$10" reads as -16.
    if (pos < text.size() && (text[pos] == u'+' || text[pos] == u'-'))
        negative = text[pos++] == u'-';
    int base = 10;
    if (pos < text.size() && text[pos] == u'$') {
        base = 16;
        ++pos;
    } else if (pos + 1 < text.size() && text[pos] == u'0' &&
               (text[pos + 1] == u'x' || text[pos + 1] == u'X')) {
        // The prefix is consumed but not counted as a digit: a lone "0x" leaves digits at 0, and
        // the callers treat it as no number.
        base = 16;
        pos += 2;
    }
    long long value = 0;
    digits = 0;
    for (; pos < text.size(); ++pos) {
        const int d = DigitValue(text[pos], base);
        if (d < 0)
            break;
        // Keeps long input from overflowing. Once value reaches 2^40, further digits are skipped,
        // yet pos and digits still advance; the result is already far beyond INT_MAX, so Saturate
        // clamps it, and IntegerOrDefault still sees the whole text as read.
        if (value < (1LL << 40))
            value = value * base + d;
        ++digits;
    }
    return negative ? -value : value;
}

qsizetype SkipBlanks(const QString& text) {
    qsizetype pos = 0;
    while (pos < text.size() && (text[pos] == u' ' || text[pos] == u'\t'))
        ++pos;
    return pos;
}

// The choice's selected text, or nothing.
std::optional<QString> Choice(const QComboBox* box) {
    // An index below 0 means no selection, which the callers keep apart from a selected but empty
    // text.
    if (!box || box->currentIndex() < 0)
        return std::nullopt;
    return box->currentText();
}

QString OriginalToAuto(QString text) {
    static const QRegularExpression original(QStringLiteral("original"),
                                             QRegularExpression::CaseInsensitiveOption);
    return text.replace(original, QStringLiteral("Auto"));
}

// round(n / 100) with halves to the even neighbour, exactly.
long long DivideBy100HalfEven(long long n) {
    long long q = n / 100, r = n % 100;
    // C++ division truncates toward zero, so a negative n leaves a negative remainder. Moving it
    // into 0..99 lowers q by one: -150 gives q -1, r -50, then q -2, r 50, and the even -2 stays.
    if (r < 0) {
        r += 100;
        --q;
    }
    if (r > 50 || (r == 50 && (q & 1)))
        ++q;
    return q;
}

std::string Utf8(const QString& s) {
    return s.toStdString();
}

} // namespace

// Text after the number is ignored, so "128 kb" gives 128. Text without a leading number, such as
// "Auto", gives 0, the same as a real zero.
int LeadingValue(const QString& text) {
    qsizetype pos = SkipBlanks(text);
    int digits = 0;
    const long long v = ReadNumber(text, pos, digits);
    return digits ? Saturate(v) : 0;
}

// Stricter than LeadingValue: the number must run to the end of the text. "45" gives 45, while "45
// deg", or even a trailing blank, gives def.
int IntegerOrDefault(const QString& text, int def) {
    qsizetype pos = SkipBlanks(text);
    int digits = 0;
    const long long v = ReadNumber(text, pos, digits);
    return digits && pos == text.size() ? Saturate(v) : def;
}

// A box without a selection leaves its field as it was reset; only the bit rate then falls back to
// the input's audio stream.
void TfrmOption::SetAudioOptions(TOutputOptions& o) {
    if (auto t = Choice(cboAudioChannels))
        o.AudioChannels = LeadingValue(*t);
    if (auto t = Choice(cboAudioSampleRate))
        o.AudioSampleRate = IntegerOrDefault(*t, 22050);
    // Turns a percentage into a scale where 256 is full volume: 100 gives 256, 50 gives 128. The
    // product is widened first because a saturated value times 256 does not fit an int.
    if (auto t = Choice(cboAudioVolume))
        o.AudioVolume = Saturate(DivideBy100HalfEven(static_cast<long long>(LeadingValue(*t)) * 256));
    if (auto t = Choice(cboAudioBitRate)) {
        bool ok = false;
        const double kbps = t->trimmed().toDouble(&ok);
        // The range is tested on the double, before the cast, because converting a double that int
        // cannot hold is undefined. "1.5" gives 1500.
        const double bps = std::trunc(kbps * 1000.0);
        // Not a number, or none an int can hold: the usual 64 kbit/s.
        o.AudioBitrate = ok && std::isfinite(bps) && std::fabs(bps) <= double(INT_MAX) ? int(bps) : 64000;
    } else if (Probe) {
        TAudioStreamInfo a;
        Probe->GetAudioStreamInfo(AudioStream, a);
        o.AudioBitrate = a.BitRate;
    }
    if (auto t = Choice(cboAudioCodec))
        o.AudioCodec = Utf8(t->toLower());
}

void TfrmOption::SetVideoOptions(TOutputOptions& o) {
    TVideoStreamInfo v;
    // Must run before the choices below, which read v wherever they resolve to "Auto".
    if (Probe && PreviewStream >= 0)
        Probe->GetVideoStreamInfo(PreviewStream, v);
    if (auto t = Choice(cboVideoFrameSize)) {
        QString size = *t;
        const qsizetype blank = size.indexOf(u' ');
        // Cuts a description after the size: "720x576 (PAL)" becomes "720x576".
        if (blank > 0)
            size.truncate(blank);
        size = OriginalToAuto(size);
        if (size == u"Auto")
            // An input without pictures has no size to keep: the field stays unset.
            size =
                v.Width > 0 && v.Height > 0 ? QStringLiteral("%1x%2").arg(v.Width).arg(v.Height) : QString();
        o.FrameSize = Utf8(size);
    }
    if (auto t = Choice(cboFrameRate)) {
        QString rate = OriginalToAuto(*t);
        // The rate stays a fraction, so 30000/1001 is passed on without rounding.
        if (rate == u"Auto")
            rate = v.FrameRateNum > 0 && v.FrameRateDen > 0
                       ? QStringLiteral("%1/%2").arg(v.FrameRateNum).arg(v.FrameRateDen)
                       : QString();
        o.FrameRate = Utf8(rate);
    }
    if (auto t = Choice(cboAspectRatio)) {
        const QString aspect = OriginalToAuto(*t);
        if (aspect != u"Auto")
            o.FrameAspect = Utf8(aspect);
    }
    if (auto t = Choice(cboVideoBitRate)) {
        // Text without a number, such as "Auto", reads as 0 and selects SourceVideoKbps. Both are
        // in kbit/s, hence the factor 1000, which v.BitRate below does not get.
        const int kbps = LeadingValue(*t);
        o.VideoBitrate = Saturate(static_cast<long long>(kbps ? kbps : SourceVideoKbps) * 1000);
    } else {
        o.VideoBitrate = v.BitRate;
    }
    if (auto t = Choice(cboVideoCodec)) {
        o.VideoCodec = Utf8(t->toLower());
        if (o.VideoCodec == "libx264")
            o.VideoPreset = "libx264-default";
    }
}

// Expects the leading dot and lower case, as GetOutputOptions builds ext.
bool TfrmOption::AudioOnlyExtension(const QString& ext) {
    // Whole extensions only, so that a part of one ("m" of ".mp3") never counts.
    static const QStringList audioOnly =
        QStringLiteral(".aac .ac3 .mp2 .mp3 .m4a .wav .wma .ogg .flac .aiff .au .ape").split(u' ');
    return audioOnly.contains(ext);
}

void TfrmOption::SetFormatOptions(TOutputOptions& o, const QString& ext) {
    o.FileFormat = Utf8(FileFormat);
    if (!DisableVideo && AudioOnlyExtension(ext))
        DisableVideo = true;
    o.DisableVideo = DisableVideo;
    const int norm = cboNormType ? cboNormType->currentIndex() : -1;
    if (norm >= 0 && norm < int(NormIndexTable.size()))
        o.TargetNorm = NormIndexTable[size_t(norm)];
    // Has to follow the FileFormat assignment above, since these two targets override the
    // profile's format.
    if (TargetProfile == u"psp")
        o.FileFormat = "psp";
    else if (TargetProfile == u"ipod")
        o.FileFormat = "ipod";
}

TOutputOptions TfrmOption::GetOutputOptions() {
    if (!Probe)
        throw std::runtime_error("The dialog has no input file.");
    TOutputOptions o;
    ResetOutputOptions(o);
    SetAudioOptions(o);
    SetVideoOptions(o);
    if (ClipCondition())
        o.RecordingTime = GetClipDuration();
    AppendHookOptions(o);
    o.CustomHook = rdoCustomHook->isChecked();
    o.CopyTS = chkCopyTimestamp->isChecked();

    // The filters run in the order they are appended, so flips come before scaling and rotation.
    // With nothing ticked the joined string is empty.
    QStringList chain;
    if (chkVertFlip->isChecked())
        chain << QStringLiteral("vflip");
    if (chkHoriFlip->isChecked())
        chain << QStringLiteral("hflip");
    if (chkNegate->isChecked())
        chain << QStringLiteral("negate");
    if (chkScale->isChecked() && !edtScale->text().trimmed().isEmpty())
        chain << QStringLiteral("scale=") + edtScale->text().trimmed();
    // The box holds degrees; the filter takes radians.
    if (chkRotate->isChecked())
        chain << QStringLiteral("rotate=%1*PI/180").arg(IntegerOrDefault(edtRotate->text().trimmed(), 45));
    if (chkSetPTS->isChecked() && !edtSetPTS->text().trimmed().isEmpty())
        chain << QStringLiteral("setpts=") + edtSetPTS->text().trimmed();
    o.VideoFilters = Utf8(chain.join(u','));

    const QString ext =
        u'.' +
        (cboExtensionName->currentIndex() >= 0 ? cboExtensionName->currentText() : QString()).toLower();
    o.FileExt = Utf8(ext);
    SetFormatOptions(o, ext);

    const QString input = InputFileName();
    // completeBaseName drops only the last suffix: "a.b.avi" gives "a.b".
    const QFileInfo in(input);
    const QString base = edtOutPath->text() == SameAsInputText
                             ? in.absolutePath() + u'/' + in.completeBaseName()
                             : OutputFolderOf() + in.completeBaseName();
    // Reserving comes last, so an exception in an earlier step leaves no name reserved.
    o.FileName = ReserveNewOutputFile(base, ext).toStdU16String();
    o.DisableSubtitle = true;
    return o;
}

TInputOptions TfrmOption::GetInputOptions() {
    if (!Probe)
        throw std::runtime_error("The dialog has no input file.");
    TInputOptions i;
    ResetInputOptions(i);
    i.FileName = Probe->GetFileName();
    i.FileFormat = Probe->ForcedFormat;
    // The same condition sets RecordingTime in GetOutputOptions, so start and duration belong
    // together.
    if (ClipCondition())
        i.StartTime = GetClipStart();
    return i;
}

} // namespace trx
