// The code of ovra/fileutil.h: file names and folder listings (dirlist, extensions, base names).

#include "ovra/fileutil.h"

namespace ovra {

namespace detail {

// The extension keeps its dot and must lie after the last '/': "dir/x.tar.gz" gives ".gz", "a.b/c"
// gives "" and "dir/.rc" gives ".rc".
std::string lastElementExtension(const std::string& name) {
    const std::string::size_type slash = name.find_last_of('/');
    const std::string::size_type dot = name.find_last_of('.');
    if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) return "";
    return name.substr(dot);
}

// A missing path and a failed status call are thrown as boost filesystem errors; every other type
// is returned.
boost::filesystem::file_type fileTypeOf(const boost::filesystem::path& p) {
    namespace fs = boost::filesystem;
    boost::system::error_code ec;
    const fs::file_type type = fs::status(p, ec).type();
    if (type == fs::file_not_found)
        throw fs::filesystem_error(
            "boost::filesystem::is_directory", p,
            boost::system::errc::make_error_code(boost::system::errc::no_such_file_or_directory));
    if (type == fs::status_error) throw fs::filesystem_error("boost::filesystem::status", p, ec);
    return type;
}

}  // namespace detail

// A one-character mark is taken at its last occurrence anywhere, a longer mark counts only as a
// suffix, and an empty mark never matches. '\\' is a separator only in a path without '/'. A mark
// before the separator is dropped, so "/d/x.tar.gz" with "." gives {3, 8} and basename returns
// "x.tar".
std::pair<std::string::size_type, std::string::size_type> basename_loc(const std::string& path,
                                                                       std::string mark) {
    const std::string::size_type npos = std::string::npos;
    std::string::size_type markPos = npos;
    if (mark.size() == 1) {
        markPos = path.rfind(mark[0]);
    } else if (mark.size() > 1) {
        if (path.size() >= mark.size() &&
            path.compare(path.size() - mark.size(), mark.size(), mark) == 0)
            markPos = path.size() - mark.size();
    }
    std::string::size_type sep = path.rfind('/');
    if (sep == npos) sep = path.rfind('\\');
    if (sep == npos) return {0, markPos};
    if (markPos != npos && markPos < sep) markPos = npos;
    return {sep + 1, markPos};
}

std::string basename(const std::string& path, std::string mark) {
    const auto loc = basename_loc(path, std::move(mark));
    if (loc.second == std::string::npos) return path.substr(loc.first);
    return path.substr(loc.first, loc.second - loc.first);
}

std::string extension(const std::string& path, char mark) {
    const auto loc = basename_loc(path, std::string(1, mark));
    // Without a mark in the last element the whole path comes back: "/d.v/x" gives "/d.v/x", while
    // "/d/x.tar.gz" gives "gz".
    const std::string::size_type start = loc.second == std::string::npos ? 0 : loc.second + 1;
    return path.substr(start);
}

}  // namespace ovra
