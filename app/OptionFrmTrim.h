#pragma once
// The preview and trim panel of the "Output Options" dialog: the trim bar with its selection, and
// the time texts and picture fitting it shows.

#include <QImage>
#include <QRect>
#include <QRgb>
#include <QSlider>
#include <QString>
#include <cstdint>

class QPaintDevice;

namespace trx {

// What the preview shows before its first picture.
inline constexpr QRgb PreviewSkyBlue = 0xFFA6CAF0;

// "<seconds>.<milliseconds>" of a time in microseconds ("2.040" for 2040000).
QString FormatMicroseconds(int64_t Time);
// "h:mm:s" of the whole seconds of a FormatMicroseconds text; the minutes are padded to two
// characters with a blank ("1:30:0", "0: 0:5").
QString FormatSecondsHMS(const QString& Text);
// The largest rectangle of Source's aspect ratio centred in Dest; the moved-in edges are rounded
// to the nearest pixel, halves to even. An empty source gives Dest.
QRect FitRect(const QRect& Source, const QRect& Dest);
// Stretches Bitmap onto the whole of Canvas, fitted (FitRect); the rest of Canvas keeps what it
// shows. An empty bitmap draws nothing.
void DrawBitmapFitted(QPaintDevice& Canvas, const QImage& Bitmap);
// Start becomes 0 when negative or not below Duration; End becomes Duration when not above Start
// or beyond Duration.
void ClampClipRange(int64_t& Start, int64_t& End, int64_t Duration);

// The trim bar: a horizontal track bar with a selection range (kept as set, also outside the
// range), ticks on the top and a thumb that can be taken away.
class TTrimBar : public QSlider {
public:
    explicit TTrimBar(QWidget* parent = nullptr);

    int SelStart() const { return FSelStart; }
    int SelEnd() const { return FSelEnd; }
    void SetSelStart(int Value);
    void SetSelEnd(int Value);
    bool SliderVisible() const { return FSliderVisible; }
    void SetSliderVisible(bool Visible);
    // The thumb's rectangle at the current position, in the bar's pixels.
    QRect ThumbRect() const;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    int FSelStart = 0;
    int FSelEnd = 0;
    bool FSliderVisible = true;
};

} // namespace trx
