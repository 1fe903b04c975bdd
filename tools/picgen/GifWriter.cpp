/*
 * Encodes a picture as a GIF in memory and writes it to disk in one go at the end. WriteGif builds
 * a palette and turns the pixels into indices into it, lzwEncode compresses those indices, and
 * BitWriter packs the resulting codes into bytes. The compressed bytes are then cut into
 * length-prefixed blocks. Palette and indices have to follow the same numbering, in both the exact
 * and the reduced form.
 */
#include "GifWriter.h"

#include <QFile>
#include <QHash>
#include <cstdint>
#include <vector>

namespace {

// Packs codes of changing width into bytes, lowest bits first. At most 7 bits stay behind between
// calls, so a 12-bit code needs 19 of the 32 bits in acc_. The last partial byte appears only
// after flush().
class BitWriter {
public:
    explicit BitWriter(std::vector<uint8_t>& out) : out_(out) {}
    void write(int code, int size) {
        // Writing 4 and then 5, each 3 bits wide, gives 4 | 5 << 3 = 44 with 6 bits pending, so no
        // byte is put out yet.
        acc_ |= uint32_t(code) << bits_;
        bits_ += size;
        while (bits_ >= 8) {
            out_.push_back(uint8_t(acc_ & 0xFF));
            acc_ >>= 8;
            bits_ -= 8;
        }
    }
    void flush() {
        if (bits_ > 0)
            out_.push_back(uint8_t(acc_ & 0xFF));
        acc_ = 0;
        bits_ = 0;
    }

private:
    std::vector<uint8_t>& out_;
    uint32_t acc_ = 0;
    int bits_ = 0;
};

// Variable-length LZW as GIF decoders expect it: the code size grows when the next assigned code
// no longer fits, and the table is cleared when it is full.
std::vector<uint8_t> lzwEncode(const std::vector<uint8_t>& indices, int minCodeSize) {
    std::vector<uint8_t> out;
    BitWriter bits(out);
    const int clearCode = 1 << minCodeSize;
    const int endCode = clearCode + 1;
    int codeSize = minCodeSize + 1;
    // With minCodeSize 2, the clear code is 4, the end code 5 and the first free code 6, and codes
    // start 3 bits wide.
    int nextCode = endCode + 1;
    QHash<uint32_t, int> table;
    bits.write(clearCode, codeSize);
    if (indices.empty()) {
        bits.write(endCode, codeSize);
        bits.flush();
        return out;
    }
    int prefix = indices[0];
    for (size_t i = 1; i < indices.size(); ++i) {
        const int k = indices[i];
        // The prefix is below 4096 and k below 256, so each pair has its own key of at most 20
        // bits.
        const uint32_t key = (uint32_t(prefix) << 8) | uint32_t(k);
        auto it = table.constFind(key);
        if (it != table.constEnd()) {
            prefix = it.value();
            continue;
        }
        bits.write(prefix, codeSize);
        const int assigned = nextCode++;
        table.insert(key, assigned);
        // The code just assigned may be the very next one written. At size 3, assigning 8
        // therefore makes the following code 4 bits wide.
        if (assigned >= (1 << codeSize) && codeSize < 12)
            ++codeSize;
        // 4095 is the last code that fits 12 bits. The clear code must go out at the old width,
        // before the reset. The pixel k has not been written yet and carries on as the new prefix.
        if (assigned >= 4095) {
            bits.write(clearCode, codeSize);
            table.clear();
            codeSize = minCodeSize + 1;
            nextCode = endCode + 1;
        }
        prefix = k;
    }
    // The last run is still pending when the loop ends.
    bits.write(prefix, codeSize);
    bits.write(endCode, codeSize);
    bits.flush();
    return out;
}

void put16(QByteArray& b, int v) {
    b.append(char(v & 0xFF));
    b.append(char((v >> 8) & 0xFF));
}

} // namespace

bool WriteGif(const QImage& source, const QString& fileName) {
    const QImage image = source.convertToFormat(QImage::Format_RGB32);
    const int w = image.width();
    const int h = image.height();
    // The GIF size fields have 16 bits. A null image has width 0 and ends here too.
    if (w <= 0 || h <= 0 || w > 65535 || h > 65535)
        return false;

    // Maps each colour to its index in order of first appearance. Counting stops at 257 colours,
    // which is enough to know that an exact palette is impossible.
    QHash<QRgb, int> exact;
    for (int y = 0; y < h && exact.size() <= 256; ++y) {
        const QRgb* row = reinterpret_cast<const QRgb*>(image.constScanLine(y));
        for (int x = 0; x < w && exact.size() <= 256; ++x)
            if (!exact.contains(row[x] | 0xFF000000u))
                exact.insert(row[x] | 0xFF000000u, int(exact.size()));
    }
    const bool reduced = exact.size() > 256;
    std::vector<QRgb> palette;
    if (reduced) {
        // The index holds the bits rrrgggbb and has to match the packing of the pixels below. Pure
        // red packs to 7 << 5 = 224, and entry 224 is (255, 0, 0).
        for (int i = 0; i < 256; ++i)
            palette.push_back(qRgb(((i >> 5) & 7) * 255 / 7, ((i >> 2) & 7) * 255 / 7, (i & 3) * 255 / 3));
    } else {
        palette.resize(size_t(exact.size()));
        for (auto it = exact.cbegin(); it != exact.cend(); ++it)
            palette[size_t(it.value())] = it.key();
    }
    // GIF colour tables have a power of two as their size: 5 colours give depth 3, and the 8
    // entries are filled up with black.
    int depth = 1;
    while ((1 << depth) < int(palette.size()))
        ++depth;
    palette.resize(size_t(1) << depth, qRgb(0, 0, 0));

    std::vector<uint8_t> indices;
    indices.reserve(size_t(w) * size_t(h));
    for (int y = 0; y < h; ++y) {
        const QRgb* row = reinterpret_cast<const QRgb*>(image.constScanLine(y));
        for (int x = 0; x < w; ++x) {
            const QRgb c = row[x] | 0xFF000000u;
            if (reduced)
                indices.push_back(uint8_t(((qRed(c) >> 5) << 5) | ((qGreen(c) >> 5) << 2) | (qBlue(c) >> 6)));
            else
                indices.push_back(uint8_t(exact.value(c)));
        }
    }

    QByteArray b("GIF89a");
    put16(b, w);
    put16(b, h);
    b.append(char(0x80 | ((depth - 1) << 4) | (depth - 1))); // global table, colour resolution, size
    b.append(char(0));                                       // background index
    b.append(char(0));                                       // square pixels
    for (QRgb c : palette) {
        b.append(char(qRed(c)));
        b.append(char(qGreen(c)));
        b.append(char(qBlue(c)));
    }
    b.append(char(0x2C));
    put16(b, 0);
    put16(b, 0);
    put16(b, w);
    put16(b, h);
    b.append(char(0)); // no local table, not interlaced
    // GIF requires at least 2 here, even for a two-colour table.
    const int minCodeSize = depth < 2 ? 2 : depth;
    b.append(char(minCodeSize));
    const std::vector<uint8_t> data = lzwEncode(indices, minCodeSize);
    // A block's length is a single byte, so it holds at most 255 bytes.
    for (size_t i = 0; i < data.size(); i += 255) {
        const size_t n = std::min<size_t>(255, data.size() - i);
        b.append(char(n));
        b.append(reinterpret_cast<const char*>(data.data() + i), qsizetype(n));
    }
    b.append(char(0));    // end of the image data
    b.append(char(0x3B)); // trailer

    QFile file(fileName);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate))
        return false;
    // Flushing brings out errors of data still held in the buffer.
    return file.write(b) == b.size() && file.flush();
}
