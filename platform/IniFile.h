#pragma once
// Initialisation files in the Windows profile format, read and written in place.
//
// Section and key names are compared without regard to (ASCII) case. Values read are trimmed of
// blanks and lose one pair of surrounding quotes; values written are stored verbatim. Lines the
// writer does not touch (comments, other sections, key order, line ends) go back byte for byte.
// Every Write* saves the whole file at once through a temporary file and a rename, so a crash
// never leaves half a file; a failed save throws "Cannot write "<path>": <reason>.".

#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

namespace trx {

class IniWriteError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

class TIniFile {
public:
    // Reads the file when it exists; a missing file reads as empty.
    explicit TIniFile(std::string fileName);

    const std::string& FileName() const { return FFileName; }

    bool SectionExists(const std::string& section) const;
    bool ValueExists(const std::string& section, const std::string& key) const;

    std::string ReadString(const std::string& section, const std::string& key, const std::string& def) const;
    // An optional sign, then decimal or "$"/"0x" hexadecimal, 32 bits; anything else gives def.
    int32_t ReadInteger(const std::string& section, const std::string& key, int32_t def) const;

    void WriteString(const std::string& section, const std::string& key, const std::string& value);
    void WriteInteger(const std::string& section, const std::string& key, int32_t value);

    // The text the file would be saved with (for tests and diagnostics).
    std::string Text() const;

private:
    struct Line {
        std::string text; // without its line end
        std::string eol;  // "\n", "\r\n" or "" for a last line without one
    };
    // Index of the section header line, or -1.
    int FindSection(const std::string& section) const;
    // Index of the key's line within the section that starts at header index, or -1.
    int FindKey(int header, const std::string& key) const;
    void Save() const;

    std::string FFileName;
    std::vector<Line> FLines;
    std::string FEol = "\n";
    std::string FReadError; // set when the file exists but could not be read
};

// The integer rule of ReadInteger, on its own: true and the value when text is one.
bool ParseIniInteger(const std::string& text, int32_t& value);

} // namespace trx
