/*
 * Turns the first picture of a GIF file into RGB pixels with a transparency flag for each. ReadGif
 * loads the whole file and walks it block by block through a Reader, whose Ok flag stays false
 * after the first read past the end, so several fields can be read before one check. An image's
 * sub-blocks are joined, Decode expands them to colour indices, and these go through the local or
 * global colour table. Out is filled only once decoding has succeeded; every failure before that
 * sets Error and leaves Out alone.
 */
#include "vhook/watermark/GifReader.h"

#include <cstdint>
#include <fstream>
#include <iterator>

namespace vhook {

namespace {

// Holds a reference, so the byte vector must outlive it.
struct Reader {
    const std::vector<uint8_t>& B;
    size_t P = 0;
    bool Ok = true;
    int U8() {
        if (P >= B.size()) {
            Ok = false;
            return 0;
        }
        return B[P++];
    }
    int U16() {
        // The low byte comes first: 2C 01 gives 300. Reading it in its own statement fixes the
        // order of the two reads.
        int L = U8();
        return L | (U8() << 8);
    }
};

// The image's sub-blocks joined.
std::vector<uint8_t> ReadSubBlocks(Reader& R) {
    std::vector<uint8_t> Data;
    // A zero length ends the chain. Data cut short also ends it, leaving Ok false for the caller
    // to check.
    for (int N = R.U8(); R.Ok && N > 0; N = R.U8())
        for (int I = 0; I < N && R.Ok; ++I)
            Data.push_back(static_cast<uint8_t>(R.U8()));
    return Data;
}

// LZW decoding of Count indices; false on a malformed stream.
bool Decode(const std::vector<uint8_t>& Data, int MinCodeSize, size_t Count, std::vector<uint8_t>& Out) {
    if (MinCodeSize < 2 || MinCodeSize > 8)
        return false;
    // With MinCodeSize 2, Clear is 4, End is 5, the first free entry is 6 and codes start 3 bits
    // wide.
    const int Clear = 1 << MinCodeSize, End = Clear + 1;
    uint16_t Prefix[4096];
    uint8_t Suffix[4096];
    // One slot more than the 4096 the chain walk may fill, for the root byte pushed after it.
    uint8_t Stack[4097];
    for (int I = 0; I < Clear; ++I) {
        Prefix[I] = 0;
        Suffix[I] = static_cast<uint8_t>(I);
    }
    int Size = MinCodeSize + 1, Next = Clear + 2, Old = -1;
    uint8_t First = 0;
    uint32_t Bits = 0;
    int NBits = 0;
    size_t Pos = 0;
    Out.clear();
    while (Out.size() < Count) {
        while (NBits < Size) {
            if (Pos >= Data.size())
                return Out.size() >= Count;
            // At most 11 bits are left over here, so adding 8 never overflows Bits.
            Bits |= static_cast<uint32_t>(Data[Pos++]) << NBits;
            NBits += 8;
        }
        int Code = static_cast<int>(Bits & ((1u << Size) - 1));
        Bits >>= Size;
        NBits -= Size;
        if (Code == Clear) {
            Size = MinCodeSize + 1;
            Next = Clear + 2;
            Old = -1;
            continue;
        }
        if (Code == End)
            break;
        // The first code after a clear must be a plain index, and it adds no table entry.
        if (Old < 0) {
            if (Code >= Clear)
                return false;
            Out.push_back(static_cast<uint8_t>(Code));
            First = static_cast<uint8_t>(Code);
            Old = Code;
            continue;
        }
        int In = Code, Top = 0;
        if (Code > Next || (Code == Next && Next >= 4096))
            return false;
        // The code names the entry about to be made: the previous string plus its own first byte.
        // After clear and 1, code 6 yields 1 1.
        if (Code == Next) {
            Stack[Top++] = First;
            Code = Old;
        }
        // Prefixes lead from the last byte back to the first, so the stack reverses them.
        while (Code >= Clear) {
            if (Top >= 4096)
                return false;
            Stack[Top++] = Suffix[Code];
            Code = Prefix[Code];
        }
        First = static_cast<uint8_t>(Code);
        Stack[Top++] = First;
        while (Top > 0)
            Out.push_back(Stack[--Top]);
        if (Next < 4096) {
            Prefix[Next] = static_cast<uint16_t>(Old);
            Suffix[Next] = First;
            ++Next;
            // Codes widen from 3 to 4 bits once Next reaches 8. At 12 bits the width stays, and a
            // full table is kept until a clear.
            if (Next == (1 << Size) && Size < 12)
                ++Size;
        }
        // Code has been walked down to its root by now, so the code as read is kept in In.
        Old = In;
    }
    // An early End code leaves the remainder as index 0; surplus indices are cut off.
    Out.resize(Count, 0);
    return true;
}

} // namespace

bool ReadGif(const std::string& FileName, GifPicture& Out, std::string& Error) {
    std::ifstream F(FileName, std::ios::binary);
    if (!F) {
        Error = "cannot open " + FileName;
        return false;
    }
    const std::vector<uint8_t> Bytes((std::istreambuf_iterator<char>(F)), std::istreambuf_iterator<char>());
    Reader R{Bytes};
    std::string Sig;
    for (int I = 0; I < 6; ++I)
        Sig += static_cast<char>(R.U8());
    if (!R.Ok || (Sig != "GIF87a" && Sig != "GIF89a")) {
        Error = FileName + " is no GIF picture";
        return false;
    }
    R.U16(); // logical screen size: the picture's own size is used
    R.U16();
    const int Flags = R.U8();
    R.U8(); // background
    R.U8(); // aspect
    std::vector<Rgb> Global;
    // The low three bits give the table size: 0 means 2 colours, 7 means 256.
    if (Flags & 0x80)
        for (int I = 0, N = 2 << (Flags & 7); I < N; ++I) {
            const int Cr = R.U8(), Cg = R.U8(), Cb = R.U8();
            Global.push_back({static_cast<uint8_t>(Cr), static_cast<uint8_t>(Cg), static_cast<uint8_t>(Cb)});
        }
    int TransparentIndex = -1;
    while (R.Ok) {
        const int Block = R.U8();
        if (Block == 0x21) {
            const int Label = R.U8();
            // Read for every label, so that unwanted extensions are skipped too.
            std::vector<uint8_t> Ext = ReadSubBlocks(R);
            if (Label == 0xF9 && Ext.size() >= 4 && (Ext[0] & 1))
                TransparentIndex = Ext[3];
        } else if (Block == 0x2C) {
            R.U16();
            R.U16();
            const int W = R.U16(), H = R.U16(), ImgFlags = R.U8();
            std::vector<Rgb> Table = Global;
            if (ImgFlags & 0x80) {
                Table.clear();
                for (int I = 0, N = 2 << (ImgFlags & 7); I < N; ++I) {
                    const int Cr = R.U8(), Cg = R.U8(), Cb = R.U8();
                    Table.push_back(
                        {static_cast<uint8_t>(Cr), static_cast<uint8_t>(Cg), static_cast<uint8_t>(Cb)});
                }
            }
            const int MinCode = R.U8();
            const std::vector<uint8_t> Data = ReadSubBlocks(R);
            std::vector<uint8_t> Idx;
            // The cast comes before the multiplication because 65535 * 65535 does not fit an int.
            if (!R.Ok || W <= 0 || H <= 0 || Table.empty() ||
                !Decode(Data, MinCode, static_cast<size_t>(W) * H, Idx)) {
                Error = FileName + ": damaged GIF picture";
                return false;
            }
            // Interlaced rows come in four passes.
            std::vector<int> Rows;
            // Rows[I] is the target row of the I-th stored row; for H = 10 the order is 0, 8, 4,
            // 2, 6, 1, 3, 5, 7, 9.
            if (ImgFlags & 0x40) {
                for (int Y = 0; Y < H; Y += 8)
                    Rows.push_back(Y);
                for (int Y = 4; Y < H; Y += 8)
                    Rows.push_back(Y);
                for (int Y = 2; Y < H; Y += 4)
                    Rows.push_back(Y);
                for (int Y = 1; Y < H; Y += 2)
                    Rows.push_back(Y);
            } else {
                for (int Y = 0; Y < H; ++Y)
                    Rows.push_back(Y);
            }
            Out.Width = W;
            Out.Height = H;
            Out.Pixels.assign(static_cast<size_t>(W) * H, Rgb{});
            Out.Transparent.assign(static_cast<size_t>(W) * H, false);
            for (int I = 0; I < H; ++I)
                for (int X = 0; X < W; ++X) {
                    const int Index = Idx[static_cast<size_t>(I) * W + X];
                    const size_t At = static_cast<size_t>(Rows[I]) * W + X;
                    // An index can exceed a short colour table, so it is checked before the
                    // lookup.
                    Out.Pixels[At] = Index < static_cast<int>(Table.size()) ? Table[Index] : Rgb{};
                    Out.Transparent[At] = Index == TransparentIndex;
                }
            return true;
        } else {
            break; // trailer or garbage before any picture
        }
    }
    Error = FileName + " holds no picture";
    return false;
}

} // namespace vhook
