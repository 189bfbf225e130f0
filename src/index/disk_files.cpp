#include "index/disk_files.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <system_error>
#include <utility>

#ifdef _WIN32
#include <io.h>
#include <windows.h>
#else
#include <dirent.h>
#include <sys/file.h>
#include <sys/mman.h>
#include <unistd.h>

#endif

#include "index/index_file.h"
#include "index/memory_index.h"
#include "text/keyed_hash.h"

namespace orvel::index {

namespace {

#ifdef _WIN32
int open_file(const std::filesystem::path& path, int flags) { return _wopen(path.c_str(), flags | _O_BINARY, _S_IREAD | _S_IWRITE); }
long long write_some(int fd, const char* data, std::size_t n) { return _write(fd, data, static_cast<unsigned>(std::min<std::size_t>(n, 1u << 30))); }
long long read_some(int fd, char* data, std::size_t n) { return _read(fd, data, static_cast<unsigned>(std::min<std::size_t>(n, 1u << 30))); }
int sync_file(int fd) { return _commit(fd); }
int close_file(int fd) { return _close(fd); }
constexpr int kCreateNew = _O_RDWR | _O_CREAT | _O_EXCL;  // read back before it replaces the target
constexpr int kReadOnly = _O_RDONLY;
#else
int open_file(const std::filesystem::path& path, int flags) {
    int fd;
    do fd = ::open(path.c_str(), flags | O_CLOEXEC, 0666);
    while (fd < 0 && errno == EINTR);
    return fd;
}
long long write_some(int fd, const char* data, std::size_t n) { return ::write(fd, data, std::min<std::size_t>(n, 1u << 30)); }
long long read_some(int fd, char* data, std::size_t n) { return ::read(fd, data, std::min<std::size_t>(n, 1u << 30)); }
int sync_file(int fd) { return ::fsync(fd); }
int close_file(int fd) { return ::close(fd); }
constexpr int kCreateNew = O_RDWR | O_CREAT | O_EXCL;  // read back before it replaces the target
constexpr int kReadOnly = O_RDONLY;
#endif

IoFailure from_errno() { return {errno == 0 ? EIO : errno, false}; }

constexpr IoFailure kNotRegular{EINVAL, false, true};

// Temporary names: ".orvel-" 16 hex digits ".tmp", whatever the target's name.
constexpr char kTemporaryPrefix[] = ".orvel-";
constexpr char kTemporarySuffix[] = ".tmp";
constexpr std::size_t kTemporaryLength = sizeof kTemporaryPrefix - 1 + 16 + sizeof kTemporarySuffix - 1;

std::string temporary_name() {
    char name[kTemporaryLength + 1];
    std::snprintf(name, sizeof name, "%s%016llx%s", kTemporaryPrefix,
                  static_cast<unsigned long long>(text::draw_hash_key().k0), kTemporarySuffix);
    return name;
}

[[maybe_unused]] bool is_temporary_name(const char* name) {
    if (std::strlen(name) != kTemporaryLength) return false;
    if (std::memcmp(name, kTemporaryPrefix, sizeof kTemporaryPrefix - 1) != 0) return false;
    const char* digits = name + sizeof kTemporaryPrefix - 1;
    for (int i = 0; i < 16; ++i)
        if (!((digits[i] >= '0' && digits[i] <= '9') || (digits[i] >= 'a' && digits[i] <= 'f'))) return false;
    return std::memcmp(digits + 16, kTemporarySuffix, sizeof kTemporarySuffix - 1) == 0;
}

std::filesystem::path directory_of(const std::filesystem::path& path) {
    std::filesystem::path directory = path.parent_path();
    return directory.empty() ? std::filesystem::path(".") : directory;
}

#ifdef _WIN32
IoFailure from_error_code(const std::error_code& error) {
    return {error.value(), error.category() == std::system_category(), false};
}
#else
// The symbolic links of `path` followed as open() follows them (at most 40,
// then ELOOP; a relative link read against its own directory): `resolved` is
// the file the path leads to, `exists` whether it is there (a dangling link
// leads to the file it would create), `status` its lstat when it is.
IoFailure follow_links(const std::filesystem::path& path, std::filesystem::path& resolved, struct stat& status,
                       bool& exists) {
    std::filesystem::path current = path;
    for (int links = 0;; ++links) {
        if (::lstat(current.c_str(), &status) != 0) {
            if (errno != ENOENT) return from_errno();
            exists = false;
            resolved = std::move(current);
            return {};
        }
        if (!S_ISLNK(status.st_mode)) {
            exists = true;
            resolved = std::move(current);
            return {};
        }
        if (links == 40) return {ELOOP, false};
        std::string link(status.st_size > 0 ? static_cast<std::size_t>(status.st_size) + 1 : 256, '\0');
        for (;;) {
            const ssize_t n = ::readlink(current.c_str(), link.data(), link.size());
            if (n < 0) return from_errno();
            if (static_cast<std::size_t>(n) < link.size()) {
                link.resize(static_cast<std::size_t>(n));
                break;
            }
            link.resize(link.size() * 2);
        }
        std::filesystem::path next(link);
        current = next.is_absolute() ? std::move(next) : current.parent_path() / next;
    }
}

// Removes the temporary files of saves that ended without removing them
// (killed): a file of the naming scheme whose lock this process can take has
// no writer any more; one whose lock is held is a save under way and stays.
void remove_abandoned(const std::filesystem::path& directory) {
    DIR* listing = ::opendir(directory.c_str());
    if (listing == nullptr) return;
    const int at = ::dirfd(listing);
    while (const dirent* entry = ::readdir(listing)) {
        if (!is_temporary_name(entry->d_name)) continue;
        const int fd = ::openat(at, entry->d_name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
        if (fd < 0) continue;
        struct stat opened {}, named {};
        // Still the file that was opened: not one a save has renamed away meanwhile.
        if (::fstat(fd, &opened) == 0 && S_ISREG(opened.st_mode) && ::flock(fd, LOCK_EX | LOCK_NB) == 0 &&
            ::fstatat(at, entry->d_name, &named, AT_SYMLINK_NOFOLLOW) == 0 && named.st_dev == opened.st_dev &&
            named.st_ino == opened.st_ino)
            ::unlinkat(at, entry->d_name, 0);
        ::close(fd);
    }
    ::closedir(listing);
}

int lock_file(int fd) {
    int result;
    do result = ::flock(fd, LOCK_EX);
    while (result != 0 && errno == EINTR);
    return result;
}
#endif

}  // namespace

FileBytes::~FileBytes() {
#ifndef _WIN32
    if (mapped_) munmap(const_cast<char*>(data_), size_);
#endif
}

IoFailure FileBytes::open(const std::filesystem::path& path) {
    // What the path leads to, before it is opened: opening a FIFO would wait
    // for a writer, and a device may never end.
#ifdef _WIN32
    struct _stat64 named {};
    if (_wstat64(path.c_str(), &named) != 0) return from_errno();
#else
    struct stat named {};
    if (::stat(path.c_str(), &named) != 0) return from_errno();
#endif
    if (S_ISDIR(named.st_mode)) return {EISDIR, false};
    if (!S_ISREG(named.st_mode)) return kNotRegular;
#ifdef _WIN32
    const int fd = open_file(path, kReadOnly);
#else
    const int fd = open_file(path, kReadOnly | O_NONBLOCK | O_NOCTTY);  // O_NONBLOCK: a FIFO put there meanwhile
#endif
    if (fd < 0) return from_errno();
    IoFailure failure;
    struct stat status {};
    if (fstat(fd, &status) != 0 || !S_ISREG(status.st_mode)) {
        failure = S_ISDIR(status.st_mode) ? IoFailure{EISDIR, false} : kNotRegular;
        close_file(fd);
        return failure;
    }
    failure = read(fd);
    close_file(fd);
    return failure;
}

void FileBytes::populate() {
#ifndef _WIN32
    if (!mapped_) return;
#ifdef MADV_POPULATE_READ
    // One call maps every page rather than a fault per few (Linux 5.14 on).
    if (madvise(const_cast<char*>(data_), size_, MADV_POPULATE_READ) == 0) return;
#endif
    madvise(const_cast<char*>(data_), size_, MADV_WILLNEED);
#endif
}

IoFailure FileBytes::read(int fd) {
    struct stat status {};
    const bool sized = fstat(fd, &status) == 0 && status.st_size > 0;
#ifndef _WIN32
    if (sized) {
        const auto size = static_cast<std::size_t>(status.st_size);
        void* mapping = mmap(nullptr, size, PROT_READ, MAP_PRIVATE, fd, 0);
        if (mapping != MAP_FAILED) {
            data_ = static_cast<const char*>(mapping);
            size_ = size;
            mapped_ = true;
            return {};
        }
    }
#endif
    // Read to the end, whatever the size said: a file may grow meanwhile,
    // and some report no size at all.
#ifdef _WIN32
    if (_lseeki64(fd, 0, SEEK_SET) < 0) return from_errno();
#else
    if (::lseek(fd, 0, SEEK_SET) < 0) return from_errno();
#endif
    IoFailure failure;
    if (sized) buffer_.reserve(static_cast<std::size_t>(status.st_size));
    std::size_t have = 0;
    for (;;) {
        if (buffer_.size() - have < 65536) buffer_.resize(std::max<std::size_t>(buffer_.capacity(), have + 65536));
        const long long n = read_some(fd, buffer_.data() + have, buffer_.size() - have);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            failure = from_errno();
            break;
        }
        if (n == 0) break;
        have += static_cast<std::size_t>(n);
    }
    buffer_.resize(have);
    data_ = buffer_.data();
    size_ = buffer_.size();
    return failure;
}

ReplacingFile::~ReplacingFile() { discard(); }

void ReplacingFile::discard() {
    // The name goes before the descriptor (and with it the lock), so that
    // no other save takes it for an abandoned file meanwhile.
    if (!temporary_.empty()) {
        std::error_code ignored;
        std::filesystem::remove(temporary_, ignored);
        temporary_.clear();
    }
    if (descriptor_ >= 0) close_file(std::exchange(descriptor_, -1));
}

#ifdef _WIN32

IoFailure ReplacingFile::open(const std::filesystem::path& target) {
    // The file a symbolic link leads to, as on other systems; no mode,
    // owner or lock is kept here.
    std::error_code error;
    std::filesystem::path resolved = target;
    for (int links = 0;; ++links) {
        const std::filesystem::file_status status = std::filesystem::symlink_status(resolved, error);
        if (error && status.type() != std::filesystem::file_type::not_found) return from_error_code(error);
        if (status.type() == std::filesystem::file_type::not_found) break;
        if (status.type() == std::filesystem::file_type::directory) return {EISDIR, false};
        if (status.type() == std::filesystem::file_type::symlink) {
            if (links == 40) return {ELOOP, false};
            std::filesystem::path next = std::filesystem::read_symlink(resolved, error);
            if (error) return from_error_code(error);
            resolved = next.is_absolute() ? next : resolved.parent_path() / next;
            continue;
        }
        if (status.type() != std::filesystem::file_type::regular) return kNotRegular;
        if (_waccess(resolved.c_str(), 2) != 0) return from_errno();
        break;
    }
    target_ = resolved;
    directory_ = directory_of(resolved);
    for (int attempt = 0;; ++attempt) {
        std::filesystem::path candidate = directory_ / temporary_name();
        descriptor_ = open_file(candidate, kCreateNew);
        if (descriptor_ >= 0) {
            temporary_ = std::move(candidate);
            return {};
        }
        if (errno != EEXIST || attempt == 8) return from_errno();
    }
}

#else

IoFailure ReplacingFile::open(const std::filesystem::path& target) {
    struct stat status {};
    bool exists = false;
    if (const IoFailure failure = follow_links(target, target_, status, exists)) return failure;
    if (exists) {
        if (S_ISDIR(status.st_mode)) return {EISDIR, false};
        if (!S_ISREG(status.st_mode)) return kNotRegular;
        // Refused as open(path, "wb") refuses it: by the effective ids.
        if (::faccessat(AT_FDCWD, target_.c_str(), W_OK, AT_EACCESS) != 0) return from_errno();
        keep_status_ = true;
        mode_ = static_cast<unsigned>(status.st_mode & 07777);
        owner_ = static_cast<long long>(status.st_uid);
        group_ = static_cast<long long>(status.st_gid);
    }
    directory_ = directory_of(target_);
    remove_abandoned(directory_);
    // The temporary file: 0600 until it is given the old file's mode, or
    // what open() gives a new file (the umask applied by the kernel).
    const mode_t create_mode = keep_status_ ? 0600 : 0666;
#ifdef O_TMPFILE
    // Linked to a name only once whole, through /proc/self/fd.
    if (::access("/proc/self/fd", X_OK) == 0) {
        int fd;
        do fd = ::open(directory_.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, create_mode);
        while (fd < 0 && errno == EINTR);
        if (fd >= 0) {
            descriptor_ = fd;
            unnamed_ = true;
            if (lock_file(fd) != 0) return from_errno();
            return {};
        }
        // Unsupported by the file system (or the kernel): a named file then.
        if (errno != EOPNOTSUPP && errno != ENOTSUP && errno != EISDIR && errno != EINVAL) return from_errno();
    }
#endif
    for (int attempt = 0;; ++attempt) {
        std::filesystem::path candidate = directory_ / temporary_name();
        int fd;
        do fd = ::open(candidate.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, create_mode);
        while (fd < 0 && errno == EINTR);
        if (fd < 0) {
            if (errno != EEXIST || attempt == 8) return from_errno();
            continue;
        }
        if (lock_file(fd) != 0) {
            const IoFailure failure = from_errno();
            ::unlink(candidate.c_str());
            ::close(fd);
            return failure;
        }
        // Another save may have taken it for abandoned between the creation
        // and the lock, and removed it: then another name.
        struct stat opened {}, named {};
        if (::fstat(fd, &opened) == 0 && ::lstat(candidate.c_str(), &named) == 0 && opened.st_dev == named.st_dev &&
            opened.st_ino == named.st_ino) {
            descriptor_ = fd;
            temporary_ = std::move(candidate);
            return {};
        }
        ::close(fd);
        if (attempt == 8) return {EEXIST, false};
    }
}

#endif

IoFailure ReplacingFile::write(std::string_view bytes) {
    while (!bytes.empty()) {
        const long long n = write_some(descriptor_, bytes.data(), bytes.size());
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return n < 0 ? from_errno() : IoFailure{EIO, false};
        bytes.remove_prefix(static_cast<std::size_t>(n));
    }
    return {};
}

IoFailure ReplacingFile::commit() {
#ifdef _WIN32
    if (sync_file(descriptor_) != 0) return from_errno();
    const int fd = std::exchange(descriptor_, -1);
    if (close_file(fd) != 0) return from_errno();
    if (!MoveFileExW(temporary_.c_str(), target_.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH))
        return {static_cast<int>(GetLastError()), true};
    temporary_.clear();
    return {};
#else
    if (keep_status_) {
        // The owner and group first (a change of owner clears the set-id
        // bits), each where the process may set it; then the mode.
        const auto owner = static_cast<uid_t>(owner_);
        const auto group = static_cast<gid_t>(group_);
        if (::fchown(descriptor_, owner, group) != 0) {
            if (errno != EPERM) return from_errno();
            if (::fchown(descriptor_, static_cast<uid_t>(-1), group) != 0 && errno != EPERM) return from_errno();
        }
        if (::fchmod(descriptor_, static_cast<mode_t>(mode_)) != 0 && errno != EPERM) return from_errno();
    }
    if (sync_file(descriptor_) != 0) return from_errno();
    if (unnamed_) {
        char link[64];
        std::snprintf(link, sizeof link, "/proc/self/fd/%d", descriptor_);
        for (int attempt = 0;; ++attempt) {
            std::filesystem::path candidate = directory_ / temporary_name();
            if (::linkat(AT_FDCWD, link, AT_FDCWD, candidate.c_str(), AT_SYMLINK_FOLLOW) == 0) {
                temporary_ = std::move(candidate);
                unnamed_ = false;
                break;
            }
            if (errno != EEXIST || attempt == 8) return from_errno();
        }
    }
    if (::rename(temporary_.c_str(), target_.c_str()) != 0) return from_errno();
    temporary_.clear();
    IoFailure failure;
    // The rename is durable once the directory is: flushed where the system
    // lets a directory be opened and flushed.
    const int dir = open_file(directory_, O_RDONLY | O_DIRECTORY);
    if (dir >= 0) {
        const bool synced = ::fsync(dir) == 0 || errno == EINVAL || errno == ENOTSUP;
        if (!synced) failure = from_errno();
        close_file(dir);
    }
    // The lock goes with the descriptor, now that the file has its name.
    close_file(std::exchange(descriptor_, -1));
    return failure;
#endif
}

IoFailure save_index_file(const std::filesystem::path& target,
                          const std::function<void(const std::function<void(std::string_view)>&)>& write,
                          std::string& refusal) {
    ReplacingFile file;
    IoFailure failure = file.open(target);
    if (failure) return failure;
    write([&](std::string_view piece) {
        if (!failure) failure = file.write(piece);
    });
    if (failure) return failure;
    {
        // Read back as load reads it (the pages are in the cache): the index
        // it makes is dropped at once.
        FileBytes written;
        failure = file.read_back(written);
        if (failure) return failure;
        written.populate();
        if (IndexFile::read(written.bytes(), refusal) == nullptr) return {};
    }
    return file.commit();
}

}  // namespace orvel::index
