// SPDX-License-Identifier: MIT
// zorv/util/time/detail/file_replace.hpp - a file replaced whole: its new contents
// written beside it under another name, then renamed over it, so that a reader opens
// either the old file or the new one, never a part.

#ifndef ZORV_UTIL_TIME_DETAIL_FILE_REPLACE_HPP
#define ZORV_UTIL_TIME_DETAIL_FILE_REPLACE_HPP

#include <zorv/util/time/detail/process_number.hpp>

#include <cerrno>
#include <cstddef>
#include <cstdio>
#include <cstring>
#include <string>
#include <system_error>

#if defined(_WIN32)
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>
#else
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace zorv {
namespace util {
namespace time {
namespace detail {
inline namespace v1_4_file_replace {

// Where a replacement failed: the step, and the error number it gave (errno; on
// Windows, GetLastError() for the rename). error 0: it did not fail.
struct FileFailure {
    const char* step;
    int error;
};

// The name the new contents are written under: in the same directory, so that the
// rename cannot cross file systems; not ending in the file's own suffix, so that a
// reader of "*.prom" files passes it; the same for each writer (one of a process
// number at once), so that a crash leaves at most one behind.
inline std::string temporaryPathFor(const std::string& path, unsigned long long writer) {
    return path + "." + std::to_string(processNumber()) + "." + std::to_string(writer) + ".tmp";
}

#if defined(_WIN32)
inline FileFailure replaceFile(const std::string& path, const std::string& contents,
                               unsigned long long writer) {
    const std::string temporary = temporaryPathFor(path, writer);
    std::FILE* file = std::fopen(temporary.c_str(), "wb");
    if (file == nullptr) {
        return FileFailure{"open", errno};
    }
    const bool written = std::fwrite(contents.data(), 1, contents.size(), file) == contents.size();
    const int writeError = errno;
    const bool closed = std::fclose(file) == 0;
    if (!written || !closed) {
        const int error = written ? errno : writeError;
        static_cast<void>(std::remove(temporary.c_str()));
        return FileFailure{written ? "close" : "write", error != 0 ? error : EIO};
    }
    if (::MoveFileExA(temporary.c_str(), path.c_str(), MOVEFILE_REPLACE_EXISTING) == 0) {
        const int error = static_cast<int>(::GetLastError());
        static_cast<void>(std::remove(temporary.c_str()));
        return FileFailure{"rename", error};
    }
    return FileFailure{"", 0};
}
#else
// Writes contents to the temporary name (created with mode 0644 less the umask, so
// that a collector running as another user reads it), closes it, and renames it over
// path. On failure the temporary file is removed and path is left as it was. Not
// flushed to the disk: a reader sees the new file at once, a crash of the machine may
// lose it.
inline FileFailure replaceFile(const std::string& path, const std::string& contents,
                               unsigned long long writer) {
    const std::string temporary = temporaryPathFor(path, writer);
    int flags = O_WRONLY | O_CREAT | O_TRUNC;
#ifdef O_CLOEXEC
    flags |= O_CLOEXEC;
#endif
    int descriptor = -1;
    do {
        descriptor = ::open(temporary.c_str(), flags, 0644);
    } while (descriptor < 0 && errno == EINTR);
    if (descriptor < 0) {
        return FileFailure{"open", errno};
    }
    std::size_t done = 0;
    while (done < contents.size()) {
        const ::ssize_t wrote = ::write(descriptor, &contents[done], contents.size() - done);
        if (wrote < 0 && errno == EINTR) {
            continue;
        }
        if (wrote <= 0) {
            const int error = wrote < 0 ? errno : EIO;
            static_cast<void>(::close(descriptor));
            static_cast<void>(::unlink(temporary.c_str()));
            return FileFailure{"write", error};
        }
        done += static_cast<std::size_t>(wrote);
    }
    // A file system that writes back late (NFS, say) reports its failure here.
    if (::close(descriptor) != 0 && errno != EINTR) {
        const int error = errno;
        static_cast<void>(::unlink(temporary.c_str()));
        return FileFailure{"close", error};
    }
    if (::rename(temporary.c_str(), path.c_str()) != 0) {
        const int error = errno;
        static_cast<void>(::unlink(temporary.c_str()));
        return FileFailure{"rename", error};
    }
    return FileFailure{"", 0};
}
#endif

// What the failure's error number says, in the system's words.
inline std::string failureMessage(const FileFailure& failure) {
#if defined(_WIN32)
    if (std::strcmp(failure.step, "rename") == 0) {
        return std::system_category().message(failure.error);
    }
#endif
    return std::generic_category().message(failure.error);
}

}  // namespace v1_4_file_replace
}  // namespace detail
}  // namespace time
}  // namespace util
}  // namespace zorv

#endif  // ZORV_UTIL_TIME_DETAIL_FILE_REPLACE_HPP
