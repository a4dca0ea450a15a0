#include "Common/qelHelper.h"

#include <algorithm>
#include <fstream>

#include <boost/filesystem/operations.hpp>

namespace Helper {

boost::filesystem::path File::make_path(std::string text) { return boost::filesystem::path(std::move(text)); }

bool File::write_file(const boost::filesystem::path& path, std::string_view data, WriteFileMode mode) {
    if (path.empty()) return false;
    const auto parent = path.parent_path();
    if (!parent.empty() && !boost::filesystem::exists(parent)) boost::filesystem::create_directories(parent);
    const auto openMode = std::ios::binary | std::ios::out | (mode == WriteFileMode::Append ? std::ios::app : std::ios::trunc);
    std::ofstream file(path.string(), openMode);
    if (!file) return false;
    file.write(data.data(), static_cast<std::streamsize>(data.size()));
    file.close();
    return !file.fail();
}

bool File::read_file(const boost::filesystem::path& path, std::string& out) {
    std::ifstream file(path.string(), std::ios::binary | std::ios::in);
    if (!file) return false;
    std::string content;
    char chunk[4096];
    while (file.read(chunk, sizeof chunk) || file.gcount() > 0)
        content.append(chunk, static_cast<std::size_t>(file.gcount()));
    if (file.bad()) return false;
    out = std::move(content);
    return true;
}

std::string File::read_file_single_line(const boost::filesystem::path& path, const std::string& fallback) {
    std::string content;
    if (!read_file(path, content)) return fallback;
    content.erase(std::remove(content.begin(), content.end(), '\n'), content.end());
    return content;
}

std::string& String::replace(std::string& text, const std::string& from, const std::string& to) {
    if (from.empty()) return text;
    for (std::size_t pos = text.find(from); pos != std::string::npos; pos = text.find(from, pos + to.size()))
        text.replace(pos, from.size(), to);
    return text;
}

}  // namespace Helper
