/*
 * Reads and writes whole files and replaces text in strings. Writing opens the file, writes until
 * nothing is left and closes it, and a failure in any of these steps makes the result false.
 * Reading collects the content in a local string first, so the caller's string changes only on
 * success. Errors come back as false or as the fallback; only the file-system calls around the
 * parent directory throw.
 */
#include "Common/qelHelper.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <fstream>

#include <boost/filesystem/operations.hpp>

namespace Helper {

boost::filesystem::path File::make_path(std::string text) { return boost::filesystem::path(std::move(text)); }

bool File::FileDescriptor::Close() {
    if (m_fd < 0) return true;
    // The member is reset before the close, so a second call or the destructor cannot close a
    // number that the system has meanwhile given to another file.
    return ::close(std::exchange(m_fd, -1)) == 0;
}

namespace {

int OpenForWrite(const char* path, File::WriteFileMode mode) {
    // O_CLOEXEC keeps the descriptor out of programs started by exec. With O_APPEND the system
    // places each write at the current end of the file.
    const int flags = O_WRONLY | O_CREAT | O_CLOEXEC | (mode == File::WriteFileMode::Append ? O_APPEND : O_TRUNC);
    return ::open(path, flags, 0644);
}

}  // namespace

File::FileDescriptor File::open_for_write(const char* path, WriteFileMode mode) {
    int fd = OpenForWrite(path, mode);
    // Only a missing path is worth a second try. Other errors, such as denied access, return an
    // invalid descriptor without touching the directories.
    if (fd >= 0 || errno != ENOENT) return FileDescriptor(fd);
    const boost::filesystem::path parent = boost::filesystem::path(path).parent_path();
    // A bare file name has an empty parent, for which there is nothing to create. If the parent
    // exists, a retry would fail the same way.
    if (!parent.empty() && !boost::filesystem::exists(parent)) {
        boost::filesystem::create_directories(parent);
        fd = OpenForWrite(path, mode);
    }
    return FileDescriptor(fd);
}

bool File::write_all(int fd, std::string_view data) {
    while (!data.empty()) {
        const ssize_t n = ::write(fd, data.data(), data.size());
        if (n < 0 && errno == EINTR) continue;
        // A result of 0 counts as failure too, otherwise the loop could spin without progress.
        if (n <= 0) return false;
        data.remove_prefix(static_cast<std::size_t>(n));
    }
    return true;
}

bool File::write_file(const boost::filesystem::path& path, std::string_view data, WriteFileMode mode) {
    if (path.empty()) return false;
    FileDescriptor file = open_for_write(path.c_str(), mode);
    if (!file) return false;
    const bool written = write_all(file.Get(), data);
    // Close comes first in the expression so that it runs even after a failed write; its own
    // error, which may report a delayed write failure, also counts.
    return file.Close() && written;
}

bool File::read_file(const boost::filesystem::path& path, std::string& out) {
    std::ifstream file(path.string(), std::ios::binary | std::ios::in);
    if (!file) return false;
    std::string content;
    char chunk[4096];
    // The last read usually fails for being short but still delivers its bytes. A file of 5000
    // bytes gives 4096, then 904 with the stream failed, then 0, which ends the loop.
    while (file.read(chunk, sizeof chunk) || file.gcount() > 0)
        content.append(chunk, static_cast<std::size_t>(file.gcount()));
    if (file.bad()) return false;
    out = std::move(content);
    return true;
}

std::string File::read_file_single_line(const boost::filesystem::path& path, const std::string& fallback) {
    std::string content;
    if (!read_file(path, content)) return fallback;
    // Lines are joined without a separator: "a\nb\n" becomes "ab". An empty file gives an empty
    // string, not the fallback.
    content.erase(std::remove(content.begin(), content.end(), '\n'), content.end());
    return content;
}

std::string& String::replace(std::string& text, const std::string& from, const std::string& to) {
    if (from.empty()) return text;
    // Continuing behind the inserted text keeps the loop finite when `to` contains `from`: "a" to
    // "aa" turns "aba" into "aabaa". Neither may be the same string as `text`, which changes
    // during the loop.
    for (std::size_t pos = text.find(from); pos != std::string::npos; pos = text.find(from, pos + to.size()))
        text.replace(pos, from.size(), to);
    return text;
}

}  // namespace Helper
