// Whether two file names reach the same file, so that a conversion never writes over what it (or
// another task of its batch) reads or writes.
#pragma once

#include <string>

namespace trx {

// Names are the libraries' form (UTF-8 bytes on this platform). Two existing names are the same
// file when both are regular files with the same device and inode (hard links, symbolic links and
// different spellings included); a special file (/dev/null, a FIFO, a device) is never "the same",
// so several tasks may write to /dev/null. Two names of which neither exists (image-sequence
// patterns, files not yet created) are compared as normalised absolute paths.
bool SameFile(const std::string& A, const std::string& B);

class TCustomFFmpeg;

// Why Output (the libraries' form of a name) must not be opened for writing next to the files of
// Task: it is one of its inputs or one of its outputs; empty when it is neither. OtherTask words
// the text for a task of the same batch.
std::string SameFileRefusal(const TCustomFFmpeg& Task, const std::string& Output, bool OtherTask);

} // namespace trx
