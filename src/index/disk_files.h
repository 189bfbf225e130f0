// The index's files on disk: a whole regular file read at once, and a file
// written next to its target and renamed over it, so that the target is
// always either the old file or the whole new one. Failures are returned as
// values, for the caller to raise as its language does.
#pragma once

#include <filesystem>
#include <functional>
#include <string>
#include <string_view>

namespace orvel::index {

// The system error an I/O call failed with: errno, or on Windows the
// error of the call (then `windows` is set). `not_regular`: the path names
// something that is not a regular file (a device, a FIFO, a socket), which
// save does not replace and load does not read; `code` is then EINVAL.
struct IoFailure {
    int code = 0;
    bool windows = false;
    bool not_regular = false;
    explicit operator bool() const { return code != 0; }
};

// The whole content of a file, mapped into memory where the system can,
// read into a buffer otherwise. A mapping spares the copy and the fresh
// pages of a buffer as large as the file, which at a million memories cost
// more than all the checks; the index copies what it keeps, so the mapping
// goes once the file is read. Only a regular file is read (after following
// symbolic links): a directory fails with EISDIR, a device, FIFO or socket
// with `not_regular`, before anything is opened for reading or read.
// (A file truncated by another process while it
// is mapped and read would end the process with SIGBUS, as with any mapping:
// files are replaced by renaming, which leaves a mapped file whole.)
class FileBytes {
public:
    FileBytes() = default;
    ~FileBytes();
    FileBytes(const FileBytes&) = delete;
    FileBytes& operator=(const FileBytes&) = delete;

    IoFailure open(const std::filesystem::path& path);
    // The content of the regular file open as `fd` (for reading), from its start.
    IoFailure read(int fd);
    // Reads a mapped file's pages in at once (a mapping faults them in a few
    // at a time otherwise): after looking at its header, before the rest.
    void populate();
    std::string_view bytes() const { return {data_, size_}; }
    // Whether the bytes are the file's mapping (else a buffer read in).
    bool mapped() const { return mapped_; }

private:
    const char* data_ = nullptr;
    std::size_t size_ = 0;
    bool mapped_ = false;
    std::string buffer_;
};

// A new file that replaces its target only once it is whole and on disk:
// open() creates a temporary file in the target's directory, write() adds
// to it, commit() flushes it to disk, renames it over the target and flushes
// the directory. A file that is never committed is removed.
// save_index_file (below) reads it back before it commits.
//
// The target is the file the path names as open() would find it: symbolic
// links are followed (the link stays, the file it leads to is replaced, a
// dangling link's file is created). open() refuses, before anything is
// written, a target that is a directory (EISDIR), that is not a regular file
// (`not_regular`), or that the caller may not write (EACCES, as open(path,
// "wb") would). The new file gets the old one's mode and, where the process
// may set them, its owner and group; a new target gets the mode open() gives
// (0666 less the umask). The temporary file is never more open than the final
// one: created 0600 and given its mode before it is named (on Linux it has
// no name at all until it is whole: O_TMPFILE, linked to a temporary name
// just before the rename). Temporary names are short and fixed in length
// (".orvel-<16 hex>.tmp"), so that any name the target may have is saved.
// The temporary file is locked (flock) while the save lasts, and open()
// removes temporary files of that scheme in the directory whose lock it can
// take: those of saves that were killed.
class ReplacingFile {
public:
    ReplacingFile() = default;
    ~ReplacingFile();
    ReplacingFile(const ReplacingFile&) = delete;
    ReplacingFile& operator=(const ReplacingFile&) = delete;

    IoFailure open(const std::filesystem::path& target);
    IoFailure write(std::string_view bytes);
    // What has been written, read back from the file itself (before commit()).
    IoFailure read_back(FileBytes& bytes) { return bytes.read(descriptor_); }
    IoFailure commit();

private:
    void discard();

    std::filesystem::path target_, directory_, temporary_;
    int descriptor_ = -1;
    bool unnamed_ = false;       // an O_TMPFILE file, not linked yet
    bool keep_status_ = false;   // the target exists: its mode, owner and group are kept
    unsigned mode_ = 0;
    long long owner_ = -1, group_ = -1;
};

// Saves to `target` the file that `write` hands to its sink in pieces, as
// ReplacingFile does, and puts it in the target's place only once the whole
// file, read back from the disk, reads as a MemoryIndex file: otherwise
// `refusal` says why it would not load, and the target is left as it was.
// (So a save never replaces a file with one that load refuses, whatever
// fault of the writer or of the disk made it so.)
IoFailure save_index_file(const std::filesystem::path& target,
                          const std::function<void(const std::function<void(std::string_view)>&)>& write,
                          std::string& refusal);

}  // namespace orvel::index
