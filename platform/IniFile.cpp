/*
 * Holds the file as a list of lines, each text apart from its line end, and searches that list
 * afresh on each lookup. A lookup finds the section header, then the key below it, stopping at the
 * next header, so there is no index to keep in step. A write edits the list and then saves all of
 * it. A read error met while loading is kept and blocks later writes, while reads go on with what
 * was loaded. Nothing here takes a lock, so threads that share an object need one outside.
 */
#include "platform/IniFile.h"

#include <cerrno>
#include <climits>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <sstream>
#include <sys/stat.h>
#include <unistd.h>

namespace trx {

namespace {

// Counts control characters as blanks too. The cast matters where char is signed: bytes of 128 and
// up would be negative and pass as blanks.
bool IsBlank(char c) {
    return static_cast<unsigned char>(c) <= ' ';
}

std::string Trim(const std::string& s) {
    size_t b = 0, e = s.size();
    while (b < e && IsBlank(s[b]))
        ++b;
    while (e > b && IsBlank(s[e - 1]))
        --e;
    return s.substr(b, e - b);
}

char Lower(char c) {
    return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}

bool SameName(const std::string& a, const std::string& b) {
    if (a.size() != b.size())
        return false;
    for (size_t i = 0; i < a.size(); ++i)
        if (Lower(a[i]) != Lower(b[i]))
            return false;
    return true;
}

// "[name]" (blanks allowed around), giving the trimmed name.
bool SectionName(const std::string& line, std::string& name) {
    std::string t = Trim(line);
    if (t.size() < 2 || t.front() != '[')
        return false;
    // The first ']' ends the name and what follows is ignored, so "[a] note" is section "a".
    size_t close = t.find(']');
    if (close == std::string::npos)
        return false;
    name = Trim(t.substr(1, close - 1));
    return true;
}

bool IsComment(const std::string& line) {
    std::string t = Trim(line);
    return !t.empty() && t.front() == ';';
}

// "key=value" with the trimmed key; false for lines without '=' and for comments.
bool KeyOf(const std::string& line, std::string& key) {
    // Without this test "; a=1" would count as a key named "; a".
    if (IsComment(line))
        return false;
    size_t eq = line.find('=');
    if (eq == std::string::npos)
        return false;
    key = Trim(line.substr(0, eq));
    return !key.empty();
}

// The line must hold '=', as KeyOf has checked. The first one splits, so "a=b=c" gives "b=c".
// Quotes come off after trimming, so blanks inside them survive.
std::string ValueOf(const std::string& line) {
    std::string v = Trim(line.substr(line.find('=') + 1));
    if (v.size() >= 2 && (v.front() == '"' || v.front() == '\'') && v.back() == v.front())
        v = v.substr(1, v.size() - 2);
    return v;
}

[[noreturn]] void ThrowWrite(const std::string& path, const std::string& reason) {
    throw IniWriteError("Cannot write \"" + path + "\": " + reason + ".");
}

} // namespace

bool ParseIniInteger(const std::string& text, int32_t& value) {
    size_t i = 0;
    bool negative = false;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) {
        negative = text[i] == '-';
        ++i;
    }
    int base = 10;
    if (i < text.size() && text[i] == '$') {
        base = 16;
        ++i;
    } else if (i + 1 < text.size() && text[i] == '0' && Lower(text[i + 1]) == 'x') {
        base = 16;
        i += 2;
    }
    if (i >= text.size())
        return false;
    uint64_t n = 0;
    for (; i < text.size(); ++i) {
        char c = Lower(text[i]);
        int d;
        if (c >= '0' && c <= '9')
            d = c - '0';
        else if (base == 16 && c >= 'a' && c <= 'f')
            d = c - 'a' + 10;
        else
            return false;
        n = n * base + d;
        // Testing after each digit keeps n within 32 bits before the next step, so the 64-bit
        // product cannot overflow however long the text is.
        if (n > 0xFFFFFFFFull)
            return false;
    }
    if (base == 10) {
        // Decimal must fit a signed 32-bit integer.
        if ((!negative && n > INT32_MAX) || (negative && n > uint64_t(INT32_MAX) + 1))
            return false;
        // Negated in 64 bits, because 2147483648 has no positive int32_t form although its
        // negative is allowed.
        value = negative ? static_cast<int32_t>(-static_cast<int64_t>(n)) : static_cast<int32_t>(n);
    } else {
        // Hexadecimal covers all 32 bits and wraps, so $FFFFFFFF is -1.
        uint32_t u = static_cast<uint32_t>(n);
        // Unsigned subtraction wraps, so "-$1" becomes 0xFFFFFFFF and is stored as -1.
        if (negative)
            u = 0u - u;
        value = static_cast<int32_t>(u);
    }
    return true;
}

TIniFile::TIniFile(std::string fileName) : FFileName(std::move(fileName)) {
    std::ifstream in(FFileName, std::ios::binary);
    if (!in) {
        // A file that does not exist is a normal start and may be created later; other reasons are
        // kept so that WriteString refuses to replace the file.
        if (errno != ENOENT)
            FReadError = std::strerror(errno);
        return;
    }
    std::stringstream ss;
    ss << in.rdbuf();
    if (in.bad()) {
        FReadError = std::strerror(errno ? errno : EIO);
        return;
    }
    const std::string data = ss.str();
    size_t pos = 0;
    bool eolChosen = false;
    while (pos < data.size()) {
        size_t nl = data.find('\n', pos);
        // Text and line end are built apart and moved in whole: GCC 12 at -O2 reports a false
        // "maybe uninitialized" on a line end assigned twice inside the record.
        std::string text;
        const char* eol = "";
        if (nl == std::string::npos) {
            text = data.substr(pos);
            pos = data.size();
        } else {
            size_t end = nl;
            const bool crlf = end > pos && data[end - 1] == '\r';
            if (crlf)
                --end;
            eol = crlf ? "\r\n" : "\n";
            text = data.substr(pos, end - pos);
            pos = nl + 1;
            // The first line end found becomes the style for added lines; a file without one keeps
            // the default.
            if (!eolChosen) {
                FEol = eol;
                eolChosen = true;
            }
        }
        FLines.push_back(Line{std::move(text), std::string(eol)});
    }
}

// With duplicate headers the first one wins, and keys under the later ones are not found.
int TIniFile::FindSection(const std::string& section) const {
    std::string name;
    for (size_t i = 0; i < FLines.size(); ++i)
        if (SectionName(FLines[i].text, name) && SameName(name, section))
            return static_cast<int>(i);
    return -1;
}

int TIniFile::FindKey(int header, const std::string& key) const {
    std::string name;
    for (size_t i = header + 1; i < FLines.size(); ++i) {
        // The header test comes before the key test, so a line such as "[x]=1" ends the section
        // and is not a key.
        if (SectionName(FLines[i].text, name))
            break;
        if (KeyOf(FLines[i].text, name) && SameName(name, key))
            return static_cast<int>(i);
    }
    return -1;
}

bool TIniFile::SectionExists(const std::string& section) const {
    return FindSection(section) >= 0;
}

bool TIniFile::ValueExists(const std::string& section, const std::string& key) const {
    int h = FindSection(section);
    return h >= 0 && FindKey(h, key) >= 0;
}

std::string TIniFile::ReadString(const std::string& section, const std::string& key,
                                 const std::string& def) const {
    int h = FindSection(section);
    if (h < 0)
        return def;
    int k = FindKey(h, key);
    if (k < 0)
        return def;
    return ValueOf(FLines[k].text);
}

int32_t TIniFile::ReadInteger(const std::string& section, const std::string& key, int32_t def) const {
    int32_t v;
    // v has no value until the parse succeeds, and it is read only then. Text such as "12px" fails
    // and gives def.
    return ParseIniInteger(ReadString(section, key, ""), v) ? v : def;
}

void TIniFile::WriteString(const std::string& section, const std::string& key, const std::string& value) {
    // A line break in a value would end the line and could forge further keys or sections.
    if (value.find_first_of("\r\n") != std::string::npos ||
        key.find_first_of("\r\n=[") != std::string::npos ||
        section.find_first_of("\r\n]") != std::string::npos)
        ThrowWrite(FFileName, "a name or value holds a character the file format cannot store");
    if (!FReadError.empty())
        ThrowWrite(FFileName, FReadError); // never replace a file we could not read
    // Taken before the first edit so that a failed save can be undone.
    std::vector<Line> before = FLines;
    const std::string newLine = key + "=" + value;
    int h = FindSection(section);
    if (h < 0) {
        // Without a line end here the new header would be joined to the last line of the file.
        if (!FLines.empty() && FLines.back().eol.empty())
            FLines.back().eol = FEol;
        FLines.push_back({"[" + section + "]", FEol});
        FLines.push_back({newLine, FEol});
    } else if (int k = FindKey(h, key); k >= 0) {
        // The line keeps its own line end, but the key takes the caller's spelling and old quotes
        // or blanks are lost.
        FLines[k].text = newLine;
    } else {
        // After the section's last key, so trailing comments and blank lines stay below it.
        size_t at = h;
        std::string name;
        for (size_t i = h + 1; i < FLines.size(); ++i) {
            if (SectionName(FLines[i].text, name))
                break;
            if (KeyOf(FLines[i].text, name))
                at = i;
        }
        // The key goes below this line, which may be the file's last and lack a line end.
        if (FLines[at].eol.empty())
            FLines[at].eol = FEol;
        FLines.insert(FLines.begin() + at + 1, Line{newLine, FEol});
    }
    try {
        Save();
    } catch (...) {
        FLines = std::move(before); // what we hold stays what the file holds
        throw;
    }
}

void TIniFile::WriteInteger(const std::string& section, const std::string& key, int32_t value) {
    WriteString(section, key, std::to_string(value));
}

std::string TIniFile::Text() const {
    std::string out;
    for (const Line& l : FLines)
        out += l.text + l.eol;
    return out;
}

void TIniFile::Save() const {
    const std::string text = Text();
    // mkstemp replaces the six X's in place. The name stays in the target's directory, because
    // rename cannot cross file systems.
    std::string tmp = FFileName + ".XXXXXX";
    int fd = mkstemp(tmp.data());
    if (fd < 0)
        ThrowWrite(FFileName, std::strerror(errno));
    // Ends by throwing, so callers need no return after it. err is passed by value because close
    // and unlink may change errno.
    auto fail = [&](int err) {
        ::close(fd);
        ::unlink(tmp.c_str());
        ThrowWrite(FFileName, std::strerror(err));
    };
    // Keep the mode of an existing file; a new one gets the usual 0666 less the umask.
    struct stat st;
    mode_t mode;
    if (::stat(FFileName.c_str(), &st) == 0) {
        // Keeps the set-id and sticky bits along with the permissions.
        mode = st.st_mode & 07777;
    } else {
        // umask can be read only by setting it, so the old mask is put back at once.
        mode_t mask = ::umask(0);
        ::umask(mask);
        mode = 0666 & ~mask;
    }
    // mkstemp creates the file for its owner alone, so the mode has to be set explicitly.
    if (::fchmod(fd, mode) != 0)
        fail(errno);
    size_t done = 0;
    while (done < text.size()) {
        // write may take only part of the text; done moves on by what was taken and the loop sends
        // the rest.
        ssize_t n = ::write(fd, text.data() + done, text.size() - done);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            fail(errno);
        }
        done += static_cast<size_t>(n);
    }
    // The data must reach the disk before the rename, or a crash could leave the real name on an
    // incomplete file.
    if (::fsync(fd) != 0)
        fail(errno);
    // close can still report a write error. The descriptor must not be closed twice, so this path
    // does not use fail.
    if (::close(fd) != 0) {
        int err = errno;
        ::unlink(tmp.c_str());
        ThrowWrite(FFileName, std::strerror(err));
    }
    // Replaces the old file in one step: a reader opening the path gets either the old text or the
    // new.
    if (::rename(tmp.c_str(), FFileName.c_str()) != 0) {
        int err = errno;
        ::unlink(tmp.c_str());
        ThrowWrite(FFileName, std::strerror(err));
    }
}

} // namespace trx
