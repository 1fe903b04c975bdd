/*
 * Pins the memory layout of a bitmap with three bytes a pixel: rows run top-down, hold blue,
 * green, red, and are padded to a multiple of four bytes. The stride test runs over a table of
 * widths; the others build a bitmap, change it and read single bytes back through ScanLine.
 */
#include <gtest/gtest.h>

#include <ostream>

#include "platform/Bitmap.h"

#include <stdexcept>
#include <string>

using namespace trx;

struct TStrideCase {
    int Width, Stride;
};
// Keeps test names and failure output short (the cases hold pointers and strings).
void PrintTo(const TStrideCase&, std::ostream* Os) {
    *Os << "case";
}

class BitmapStride : public ::testing::TestWithParam<TStrideCase> {};

TEST_P(BitmapStride, RowsArePaddedToFourBytes) {
    // Height 3 makes ScanLine(2) the last row. Width 321 needs 963 bytes, which round up to a
    // stride of 964.
    TBitmap B(GetParam().Width, 3);
    EXPECT_EQ(B.Stride(), GetParam().Stride);
    EXPECT_EQ(B.SizeInBytes(), static_cast<size_t>(GetParam().Stride) * 3);
    EXPECT_EQ(B.ScanLine(2) - B.ScanLine(0), 2 * GetParam().Stride); // top-down rows
}

INSTANTIATE_TEST_SUITE_P(Table, BitmapStride,
                         ::testing::Values(TStrideCase{0, 0}, TStrideCase{1, 4}, TStrideCase{320, 960},
                                           TStrideCase{321, 964}, TStrideCase{65, 196}),
                         [](const auto& Info) {
                             // The width alone names the case, so widths in the table must differ.
                             return std::string("w").append(std::to_string(Info.param.Width));
                         });

TEST(Bitmap, FillWritesBgrAndLeavesPaddingZero) {
    TBitmap B(5, 2); // 15 bytes of pixels, one byte of padding per row
    B.Fill(0x11, 0x22, 0x33);
    for (int Y = 0; Y < 2; ++Y) {
        const uint8_t* Row = B.ScanLine(Y);
        EXPECT_EQ(Row[0], 0x33);
        EXPECT_EQ(Row[1], 0x22);
        EXPECT_EQ(Row[2], 0x11);
        // Red of the fifth pixel: 4 * 3 + 2 = 14.
        EXPECT_EQ(Row[14], 0x11);
        EXPECT_EQ(Row[15], 0);
    }
}

TEST(Bitmap, ResizeKeepsTheSharedPartAndBlackensTheRest) {
    TBitmap B(2, 2);
    B.Fill(255, 255, 255);
    B.SetSize(3, 3);
    EXPECT_EQ(B.ScanLine(1)[3], 255); // (1,1) kept
    EXPECT_EQ(B.ScanLine(1)[6], 0);   // (2,1) new
    EXPECT_EQ(B.ScanLine(2)[0], 0);   // (0,2) new
    B.SetWidth(1);
    EXPECT_EQ(B.Width(), 1);
    EXPECT_EQ(B.Stride(), 4);
    EXPECT_EQ(B.ScanLine(0)[2], 255);
    // SetWidth left the height at 3, so the valid rows are 0 to 2.
    EXPECT_THROW(B.ScanLine(3), std::out_of_range);
    EXPECT_THROW(B.ScanLine(-1), std::out_of_range);
    EXPECT_THROW(B.SetSize(-1, 2), std::invalid_argument);
    B.SetSize(0, 0);
    EXPECT_TRUE(B.Empty());
    EXPECT_EQ(B.Bits(), nullptr);
}
