// The C-runtime helper library, called the way the engine calls it: through the bound pointers.
#include "EngineLibs.h"

#include "engine/ffapi.h"

#include <gtest/gtest.h>

#include <clocale>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <unistd.h>

namespace {

// The helper under test takes a va_list, so this wrapper packs its variadic arguments into one.
// The format attribute lets the compiler check the arguments from the fourth on against the third.
int Format(char* Buffer, size_t Size, const char* Fmt, ...) __attribute__((format(printf, 3, 4)));
int Format(char* Buffer, size_t Size, const char* Fmt, ...) {
    va_list Args;
    va_start(Args, Fmt);
    int N = ffapi::my_vsprintf(Buffer, Size, Fmt, Args);
    va_end(Args);
    return N;
}

} // namespace

TEST(MyUtil, FormattingIsBoundedToTheBuffer) {
    ASSERT_TRUE(EnsureEngineLibsLoaded());
    char Buffer[12];
    std::memset(Buffer, '#', sizeof Buffer);
    // The full text "abcdef-1234" has 11 characters, and that length is returned although size 8
    // leaves room for only 7 of them and the terminator.
    EXPECT_EQ(Format(Buffer, 8, "%s-%d", "abcdef", 1234), 11);
    EXPECT_STREQ(Buffer, "abcdef-");
    EXPECT_EQ(Buffer[8], '#') << "written past the given size";

    std::memset(Buffer, '#', sizeof Buffer);
    EXPECT_EQ(ffapi::my_snprintf(Buffer, 4, "%s", "abcdef"), 6);
    EXPECT_STREQ(Buffer, "abc");
    EXPECT_EQ(Buffer[4], '#');
    // Even with size 0 the return value is the length the text would need, here 1. The 'a' checked
    // next is left over from the "abc" of the previous call, so the order of these calls matters.
    EXPECT_EQ(ffapi::my_snprintf(Buffer, 0, "%d", 5), 1);
    EXPECT_EQ(Buffer[0], 'a') << "size 0 writes nothing";
}

TEST(MyUtil, NumbersWithTheirEnds) {
    ASSERT_TRUE(EnsureEngineLibsLoaded());
    const struct {
        const char* Text;
        long Value;
        size_t End;
    } Integers[] = {{"42", 42, 2}, {"0x1A:", 26, 4}, {"017", 15, 3}, {"-8.5", -8, 2}, {"x", 0, 0}};
    for (const auto& C : Integers) {
        char* End = nullptr;
        // Base 0 lets the prefix choose the radix: "0x1A:" is read as hexadecimal 26 and stops at
        // the colon, "017" as octal 15. With no digits, as in "x", the result is 0 and End stays
        // at the start of the text.
        EXPECT_EQ(ffapi::my_strtol(C.Text, &End, 0), C.Value) << C.Text;
        EXPECT_EQ(size_t(End - C.Text), C.End) << C.Text;
    }
    const struct {
        const char* Text;
        double Value;
        size_t End;
    } Reals[] = {{"1:0.5", 1, 1}, {"0.5", 0.5, 3}, {"1.5e3x", 1500, 5}, {"-2,5", -2, 2}, {" 25", 25, 3}};
    for (const auto& C : Reals) {
        char* End = nullptr;
        // End counts skipped leading blanks, so " 25" ends at 3. A comma stops the number: "-2,5"
        // gives -2 and ends at 2.
        EXPECT_DOUBLE_EQ(ffapi::my_strtod(C.Text, &End), C.Value) << C.Text;
        EXPECT_EQ(size_t(End - C.Text), C.End) << C.Text;
    }
}

// The application's locale may use a decimal comma; option values are still read with ".".
TEST(MyUtil, RealsIgnoreTheLocalesDecimalSeparator) {
    ASSERT_TRUE(EnsureEngineLibsLoaded());
    char Dir[] = "/tmp/trx-locale-XXXXXX";
    ASSERT_NE(mkdtemp(Dir), nullptr);
    std::string Command =
        std::string("localedef -i de_DE -f UTF-8 '") + Dir + "/de_DE.UTF-8' >/dev/null 2>&1";
    if (std::system(Command.c_str()) != 0) {
        std::filesystem::remove_all(Dir);
        GTEST_SKIP() << "no locale sources to build a decimal-comma locale";
    }
    // glibc looks up locales under LOCPATH, so it has to be set before setlocale is called.
    setenv("LOCPATH", Dir, 1);
    ASSERT_NE(std::setlocale(LC_NUMERIC, "de_DE.UTF-8"), nullptr);
    const char* Text = "0.5";
    char* End = nullptr;
    // This is the control: under a decimal comma the plain strtod stops at the dot and yields 0.
    // The next call overwrites End, so OursEnd belongs to my_strtod.
    double Plain = std::strtod(Text, &End);
    double Ours = ffapi::my_strtod(Text, &End);
    size_t OursEnd = size_t(End - Text);
    // The locale is process-wide, so it is put back before the checks and before other tests run.
    std::setlocale(LC_NUMERIC, "C");
    unsetenv("LOCPATH");
    std::filesystem::remove_all(Dir);
    EXPECT_EQ(Plain, 0.0) << "the locale did not take effect";
    EXPECT_EQ(Ours, 0.5);
    EXPECT_EQ(OursEnd, 3u);
}

TEST(MyUtil, TokenizersKeepTheirOwnPosition) {
    ASSERT_TRUE(EnsureEngineLibsLoaded());
    // Tokenizing writes terminators into the text, hence writable arrays. The double space must
    // not yield an empty token between "b" and "c".
    char A[] = "a b  c";
    char B[] = "1,2";
    char *StateA = nullptr, *StateB = nullptr;
    // Interleaved, as two tasks parsing hook arguments at once would.
    EXPECT_STREQ(ffapi::my_strtok(A, " ", &StateA), "a");
    EXPECT_STREQ(ffapi::my_strtok(B, ",", &StateB), "1");
    EXPECT_STREQ(ffapi::my_strtok(nullptr, " ", &StateA), "b");
    EXPECT_STREQ(ffapi::my_strtok(nullptr, ",", &StateB), "2");
    EXPECT_STREQ(ffapi::my_strtok(nullptr, " ", &StateA), "c");
    EXPECT_EQ(ffapi::my_strtok(nullptr, ",", &StateB), nullptr);
    EXPECT_EQ(ffapi::my_strtok(nullptr, " ", &StateA), nullptr);
}

TEST(MyUtil, FilesWriteSeekAndReadBack) {
    ASSERT_TRUE(EnsureEngineLibsLoaded());
    char Name[] = "/tmp/trx-myutil-XXXXXX";
    int Fd = mkstemp(Name);
    ASSERT_GE(Fd, 0);
    close(Fd);

    FILE* Out = ffapi::my_fopen(Name, "w");
    ASSERT_NE(Out, nullptr);
    // 1.25, 1234.5 and -7.25 are exact in binary and lie halfway between two results; they round
    // to the even digit, giving 1.2, 1234 and -7.2.
    EXPECT_GT(ffapi::my_fprintf(Out, "%5d|%2.1f|%6.2f|%8.0f|%0.3f|%7.1f|%c|%s\n", 42, 1.25, 3.14159, 1234.5,
                                0.5, -7.25, 'k', "end"),
              0);
    EXPECT_EQ(ffapi::my_fwrite("tail", 1, 4, Out), 4u);
    EXPECT_EQ(ffapi::my_fclose(Out), 0);

    const std::string Expected = "   42|1.2|  3.14|    1234|0.500|   -7.2|k|end\ntail";
    FILE* In = ffapi::my_fopen(Name, "r");
    ASSERT_NE(In, nullptr);
    EXPECT_EQ(ffapi::my_fseek(In, 0, SEEK_END), 0);
    EXPECT_EQ(ffapi::my_ftell(In), long(Expected.size()));
    EXPECT_EQ(ffapi::my_fseek(In, 0, SEEK_SET), 0);
    // The 8 spare bytes make the read ask for more than the file holds, so it must return the
    // short count; they are cut off before the comparison.
    std::string Text(Expected.size() + 8, '\0');
    EXPECT_EQ(ffapi::my_fread(Text.data(), 1, Text.size(), In), Expected.size());
    Text.resize(Expected.size());
    EXPECT_EQ(Text, Expected);
    EXPECT_EQ(ffapi::my_fclose(In), 0);
    std::remove(Name);

    EXPECT_EQ(ffapi::my_fopen("/nonexistent-folder/x.log", "r"), nullptr);
}
