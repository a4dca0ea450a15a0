#pragma once
#include <string>
#include <string_view>
#include <utility>

#include <boost/filesystem/path.hpp>

namespace Helper {

namespace File {

enum class WriteFileMode : int {
    Append = 0,
    Replace = 1,  // any value other than Append replaces the content
};

boost::filesystem::path make_path(std::string text);

// An owned file descriptor, closed on destruction.
class FileDescriptor {
public:
    explicit FileDescriptor(int fd = -1) : m_fd(fd) {}
    ~FileDescriptor() { Close(); }
    FileDescriptor(FileDescriptor&& other) noexcept : m_fd(std::exchange(other.m_fd, -1)) {}
    FileDescriptor& operator=(FileDescriptor&& other) noexcept {
        if (this != &other) {
            Close();
            m_fd = std::exchange(other.m_fd, -1);
        }
        return *this;
    }

    int Get() const { return m_fd; }
    explicit operator bool() const { return m_fd >= 0; }
    // Closes now; false when the close reported an error.
    bool Close();

private:
    int m_fd;
};

// Opens for writing (appending or replacing), creating missing parent
// directories; a failure to create them throws the file-system error. The
// path is taken as it is: an open that succeeds allocates nothing.
FileDescriptor open_for_write(const char* path, WriteFileMode mode);

// Writes all of `data`, resuming after partial writes and signals.
bool write_all(int fd, std::string_view data);

// Creates missing parent directories (a failure there throws the file-system
// error), then appends or replaces. False when the path is empty or the file
// cannot be opened or written.
bool write_file(const boost::filesystem::path& path, std::string_view data, WriteFileMode mode);

// Reads the whole file into `out`, exactly the bytes it holds (also for /proc
// and /sys files, whose reported size is not their content's).
bool read_file(const boost::filesystem::path& path, std::string& out);

// The file's content with every line feed removed, or `fallback`.
std::string read_file_single_line(const boost::filesystem::path& path, const std::string& fallback);

}  // namespace File

namespace String {

// Replaces every occurrence of `from`, never searching inserted text again.
// An empty `from` leaves the text unchanged.
std::string& replace(std::string& text, const std::string& from, const std::string& to);

}  // namespace String

}  // namespace Helper
