/*
 * Checks the string, path, file and search helpers of engine/MyUtils.h. Token and path splitting
 * run from value tables: each row becomes one test through the parameterised bodies, so a new case
 * needs a row and no new code. The file tests build what they need inside a TempDir and compare
 * sizes, names and error codes with it. Some of them change the current directory, which belongs
 * to the whole process, so they rely on the TempDir destructor to put it back before the next test
 * runs.
 */
#include <gtest/gtest.h>

#include <ostream>

#include "engine/MyUtils.h"
#include "platform/WideString.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>

using namespace trx;
namespace fs = std::filesystem;

namespace {

// A fresh folder per test, removed afterwards; the current directory is restored too.
class TempDir {
public:
    // mkdtemp replaces the XXXXXX in the buffer it is given, so it needs the writable Tmpl.data()
    // and not a literal. The old directory is noted here, before a test body can change it.
    TempDir() {
        std::string Tmpl = (fs::temp_directory_path() / "trx-myutils-XXXXXX").string();
        Path = mkdtemp(Tmpl.data());
        Old = fs::current_path();
    }
    // The error_code overloads keep a failed clean-up from throwing out of a destructor. The
    // directory is restored first, so the process is not left standing in a deleted folder.
    ~TempDir() {
        std::error_code Ec;
        fs::current_path(Old, Ec);
        fs::remove_all(Path, Ec);
    }
    std::u16string W(const std::string& Rel) const { return Utf8ToWide(Path + "/" + Rel); }
    // The temporary stream closes at the end of the statement, so the bytes are on disk when Make
    // returns. An empty Text still creates a file of 0 bytes, and binary mode writes the text
    // unchanged.
    void Make(const std::string& Rel, const std::string& Text = "") const {
        std::ofstream(Path + "/" + Rel, std::ios::binary) << Text;
    }
    std::string Path;
    fs::path Old;
};

} // namespace

// Result is what FetchToken returns; Rest is what the passed string holds afterwards.
struct TTokenCase {
    std::string S, Sep;
    bool Cut;
    std::string Result, Rest;
};
// Keeps test names and failure output short (the cases hold pointers and strings).
void PrintTo(const TTokenCase&, std::ostream* Os) {
    *Os << "case";
}

class FetchTokenTable : public ::testing::TestWithParam<TTokenCase> {};

TEST_P(FetchTokenTable, SplitsAtTheFirstSeparator) {
    // A copy, because the parameter is const and FetchToken edits its argument.
    std::string S = GetParam().S;
    EXPECT_EQ(FetchToken(S, GetParam().Sep, GetParam().Cut), GetParam().Result);
    EXPECT_EQ(S, GetParam().Rest);
}

// With Cut the token and its separator leave the string: "a=b=c" returns "a" and leaves "b=c", and
// without Cut it stays whole. When the separator is absent, Cut empties the string. An empty
// separator counts as absent, so "a=b" comes back complete.
INSTANTIATE_TEST_SUITE_P(
    Table, FetchTokenTable,
    ::testing::Values(TTokenCase{"a=b=c", "=", true, "a", "b=c"},
                      TTokenCase{"a=b=c", "=", false, "a", "a=b=c"}, TTokenCase{"abc", "=", true, "abc", ""},
                      TTokenCase{"abc", "=", false, "abc", "abc"}, TTokenCase{"=x", "=", true, "", "x"},
                      TTokenCase{"x=", "=", true, "x", ""},
                      TTokenCase{"one\r\ntwo", "\r\n", true, "one", "two"}, TTokenCase{"", "=", true, "", ""},
                      TTokenCase{"a=b", "", true, "a=b", ""}),
    [](const auto& Info) { return "case" + std::to_string(Info.index); });

// In each row Path + Name gives S again, since the slash stays with the path. WithDelim adds one
// '/' unless S already ends in one.
struct TPathCase {
    std::u16string S, Path, Name, WithDelim;
};
// Keeps test names and failure output short (the cases hold pointers and strings).
void PrintTo(const TPathCase&, std::ostream* Os) {
    *Os << "case";
}

class WidePaths : public ::testing::TestWithParam<TPathCase> {};

TEST_P(WidePaths, SplitAtTheLastSlash) {
    const auto& C = GetParam();
    EXPECT_EQ(WideExtractFilePath(C.S), C.Path);
    EXPECT_EQ(WideExtractFileName(C.S), C.Name);
    EXPECT_EQ(WideIncludeTrailingPathDelimiter(C.S), C.WithDelim);
    // The UTF-8 functions must split where the wide ones do, so their expected values are
    // converted from the same row.
    const std::string A = WideToUtf8(C.S);
    EXPECT_EQ(MyExtractFilePath(A), WideToUtf8(C.Path));
    EXPECT_EQ(MyExtractFileName(A), WideToUtf8(C.Name));
    EXPECT_EQ(MyIncludeTrailingPathDelimiter(A), WideToUtf8(C.WithDelim));
}

// Edge rows: a bare name has an empty path, "/" is all path and no name, and the empty string
// gains a slash. The last row holds a surrogate pair, which must survive the split and the
// conversion.
INSTANTIATE_TEST_SUITE_P(Table, WidePaths,
                         ::testing::Values(TPathCase{u"/home/u/clip.mkv", u"/home/u/", u"clip.mkv",
                                                     u"/home/u/clip.mkv/"},
                                           TPathCase{u"/home/u/", u"/home/u/", u"", u"/home/u/"},
                                           TPathCase{u"clip.mkv", u"", u"clip.mkv", u"clip.mkv/"},
                                           TPathCase{u"", u"", u"", u"/"}, TPathCase{u"/", u"/", u"", u"/"},
                                           // a backslash and a colon are ordinary characters of a Linux name
                                           TPathCase{u"/a\\b:c.mkv", u"/", u"a\\b:c.mkv", u"/a\\b:c.mkv/"},
                                           TPathCase{u"/v/\u4E2D\U0001F600.mp4", u"/v/",
                                                     u"\u4E2D\U0001F600.mp4", u"/v/\u4E2D\U0001F600.mp4/"}),
                         [](const auto& Info) { return "case" + std::to_string(Info.index); });

// Positions count UTF-16 units from 1: 'a' is 1, the pair 2 and 3, the slash 4. WideByteType gives
// 0 for a plain unit, 1 for a high half and 2 for a low half. Positions 0 and 5 lie outside and
// must not be read.
TEST(WideUnits, SurrogateHelpers) {
    const std::u16string S = u"a\U0001F600/"; // a, high, low, '/'
    EXPECT_FALSE(IsSurrogateChar(u'a'));
    EXPECT_TRUE(IsSurrogateChar(0xD800));
    EXPECT_TRUE(IsSurrogateChar(0xDFFF));
    EXPECT_FALSE(IsSurrogateChar(0xE000));
    EXPECT_EQ(WideByteType(S, 1), 0);
    EXPECT_EQ(WideByteType(S, 2), 1);
    EXPECT_EQ(WideByteType(S, 3), 2);
    EXPECT_EQ(WideByteType(S, 0), 0); // outside
    EXPECT_EQ(WideByteType(S, 5), 0);
    EXPECT_FALSE(WideIsPathDelimiter(S, 3));
    EXPECT_TRUE(WideIsPathDelimiter(S, 4));
    EXPECT_FALSE(WideIsPathDelimiter(S, 5));
    // The first argument is a set of characters, and the last one found wins: in "/a/b.c" the dot
    // at position 5 beats the slash at 3. 0 means none was found.
    EXPECT_EQ(WideLastDelimiter(u"/.", u"/a/b.c"), 5);
    EXPECT_EQ(WideLastDelimiter(u"/", u"abc"), 0);
}

TEST(MyGetFileSize, SparseHugeEmptyAndMissingFiles) {
    TempDir D;
    const std::string Big = D.Path + "/big.bin";
    const int Fd = open(Big.c_str(), O_CREAT | O_WRONLY, 0644);
    ASSERT_GE(Fd, 0);
    // 5368709120 is 5 * 1024^3 and does not fit 32 bits; cut to 32 bits it would read as
    // 1073741824.
    ASSERT_EQ(ftruncate(Fd, 5368709120LL), 0); // sparse: takes no space
    close(Fd);
    D.Make("empty.bin");
    D.Make("four.bin", "abcd");
    EXPECT_EQ(MyGetFileSize(D.W("big.bin")), 5368709120LL);
    EXPECT_EQ(MyGetFileSize(D.W("empty.bin")), 0);
    EXPECT_EQ(MyGetFileSize(D.W("missing.bin")), -1);
    EXPECT_EQ(MyGetFileSize(Utf8ToWide(D.Path)), -1); // a folder
    EXPECT_EQ(MyGetFileSize(u""), -1);
    // a wildcard character is part of the name, not a pattern
    D.Make("a?c", "1");
    D.Make("abc", "12345");
    // The two lengths tell the files apart: 1 means the literal name was opened, 5 would mean
    // "abc" had matched.
    EXPECT_EQ(MyGetFileSize(D.W("a?c")), 1);
    EXPECT_EQ(MyGetFileSize(D.W("a*")), -1);
    ASSERT_TRUE(WideSetCurrentDir(Utf8ToWide(D.Path)));
    EXPECT_EQ(MyGetFileSize(u"four.bin"), 4); // relative to the current folder
}

TEST(WideFiles, ExistsCurrentDirExpandEnvAndModule) {
    TempDir D;
    D.Make("f.txt", "x");
    fs::create_directory(D.Path + "/sub");
    EXPECT_TRUE(WideFileExists(D.W("f.txt")));
    EXPECT_FALSE(WideFileExists(D.W("sub")));
    EXPECT_FALSE(WideFileExists(D.W("none")));
    EXPECT_TRUE(MyFileExists(D.Path + "/f.txt"));
    EXPECT_FALSE(MyFileExists(D.Path + "/sub"));

    ASSERT_TRUE(WideSetCurrentDir(D.W("sub")));
    // The current directory is reported with symbolic links resolved, so the expected path is made
    // canonical too.
    const std::u16string Real = Utf8ToWide(fs::canonical(D.Path + "/sub").string());
    EXPECT_EQ(WideGetCurrentDir(), Real);
    EXPECT_FALSE(WideSetCurrentDir(D.W("none")));
    // The failed change above must have left "sub" current for this to hold. Neither x nor y.mkv
    // exists, so ".." has to be folded in the text alone.
    EXPECT_EQ(WideExpandFileName(u"x/../y.mkv"), Real + u"/y.mkv");
    EXPECT_EQ(WideExpandFileName(u"/a/./b/../c"), u"/a/c");
    EXPECT_EQ(WideExpandFileName(u""), u"");

    ASSERT_EQ(setenv("TRX_TEST_VAR", "wert-\xC3\xA4", 1), 0);
    EXPECT_EQ(WideGetEnvironmentVariable(u"TRX_TEST_VAR"), u"wert-\u00E4");
    unsetenv("TRX_TEST_VAR");
    EXPECT_EQ(WideGetEnvironmentVariable(u"TRX_TEST_VAR"), u"");

    const std::u16string Exe = WideGetModuleFileName();
    // The name of the test executable is fixed here, so renaming the build target means changing
    // this line.
    EXPECT_EQ(WideExtractFileName(Exe), u"trx_engine_tests");
    EXPECT_EQ(WideGetAppPath(), WideExtractFilePath(Exe));
    EXPECT_EQ(WideGetAppPath().back(), u'/');
}

TEST(WideFind, WildcardsAndAttributeFilter) {
    TempDir D;
    D.Make("a1.txt", "1");
    D.Make("a22.txt", "22");
    D.Make("b.txt");
    D.Make(".hidden.txt");
    D.Make("[x].txt", "333");
    fs::create_directory(D.Path + "/adir.txt");

    // Walks a whole search: 0 means F holds a match, anything else ends the loop. Names go into a
    // set because a folder lists its entries in no fixed order. Closing must also clear the
    // handle.
    auto Collect = [&](const std::u16string& Pattern, int Attr) {
        std::set<std::u16string> Names;
        TSearchRec F;
        for (int R = WideFindFirst(Pattern, Attr, F); R == 0; R = WideFindMatchingFile(F))
            Names.insert(F.Name);
        WideFindClose(F);
        EXPECT_EQ(F.FindHandle, nullptr);
        return Names;
    };
    using S = std::set<std::u16string>;
    EXPECT_EQ(Collect(D.W("a*.txt"), 0), (S{u"a1.txt", u"a22.txt"}));
    EXPECT_EQ(Collect(D.W("a?.txt"), 0), (S{u"a1.txt"}));
    // faDirectory adds folders to the result and does not drop the plain files.
    EXPECT_EQ(Collect(D.W("a*.txt"), faDirectory), (S{u"a1.txt", u"a22.txt", u"adir.txt"}));
    EXPECT_EQ(Collect(D.W("*.txt"), 0), (S{u"a1.txt", u"a22.txt", u"b.txt", u"[x].txt"}));
    EXPECT_EQ(Collect(D.W(".h*"), faHidden), (S{u".hidden.txt"}));
    EXPECT_EQ(Collect(D.W(".h*"), 0), S{});

    TSearchRec F;
    // The brackets are literal here; read as a character class, the pattern would look for
    // "x.txt".
    ASSERT_EQ(WideFindFirst(D.W("[x].txt"), faAnyFile, F), 0);
    EXPECT_EQ(F.Size, 3);
    EXPECT_EQ(F.Attr & faDirectory, 0);
    EXPECT_NE(F.Time, 0);
    EXPECT_EQ(WideFindMatchingFile(F), ENOENT);
    WideFindClose(F);
    EXPECT_EQ(WideFindFirst(D.W("zz*"), faAnyFile, F), ENOENT);
    // A search without a match leaves no handle open, so F can be used again without a close.
    EXPECT_EQ(F.FindHandle, nullptr);
    EXPECT_EQ(WideFindFirst(D.W("nodir/*"), faAnyFile, F), ENOENT);
}
