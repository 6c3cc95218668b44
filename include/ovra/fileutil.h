#ifndef OVRA_FILEUTIL_H
#define OVRA_FILEUTIL_H

// File names and folder listings (dirlist, extensions, base names).

#include <boost/filesystem.hpp>
#include <fstream>
#include <iostream>
#include <string>
#include <utility>

#include "ovra/exception.h"

namespace ovra {

// Turns a file-system path into an element of the output container of dirlist.
template <class T>
struct BoostPath2PathType {
    T operator()(const boost::filesystem::path& p) const { return T(p.string()); }
};

namespace detail {

// The extension of the last path element, from its last '.' on (dot included); empty when
// the element has no dot.
std::string lastElementExtension(const std::string& name);

// The type of what p names (links followed). A path that names nothing (a dangling link
// included) raises boost::filesystem::filesystem_error("boost::filesystem::is_directory", p,
// no such file); one whose status cannot be read, the library's error at
// "boost::filesystem::status".
boost::filesystem::file_type fileTypeOf(const boost::filesystem::path& p);

}  // namespace detail

// Expands `path` into file names appended to `out` (never emptied); returns how many this call
// appended.
// - path empty: names are read from the list file `listName`, used as written;
// - path not a directory: path is itself the list file, names used as written;
// - path a directory and listName given: names from the list file listName, joined to path;
// - path a directory, no listName: the directory's entries that are not directories, in the
//   order the file system lists them (not recursive, no existence test).
// A non-empty `ext` (".png", dot included, case-sensitive) keeps only names with that extension.
// A listed name that does not exist is skipped with a warning on standard error. Every name of
// a list file is read, the last one too when no line end follows it.
// Throws ovra::Exception("dirlist", "Unable to open file: " + name) when the list file cannot be
// opened, and ovra::Exception("dirlist", "Unable to read file: " + name) when reading it fails
// (an I/O error) before its end: the names appended before stay. A non-empty path that names
// nothing, and a directory entry that leads nowhere (a dangling link, whatever its extension), end
// the listing with the directory test's boost::filesystem::filesystem_error; names appended before
// it stay. Other errors of the file-system library pass through unchanged.
template <class Container, class Converter>
int dirlist(Container& out, const std::string& path, const std::string& ext,
            const std::string& listName, Converter convert) {
    namespace fs = boost::filesystem;
    const bool isDir = !path.empty() && detail::fileTypeOf(fs::path(path)) == fs::directory_file;
    int count = 0;
    if (isDir && listName.empty()) {
        for (fs::directory_iterator it(path), end; it != end; ++it) {
            if (detail::fileTypeOf(it->path()) == fs::directory_file) continue;
            if (!ext.empty() && detail::lastElementExtension(it->path().filename().string()) != ext)
                continue;
            out.push_back(convert(it->path()));
            ++count;
        }
        return count;
    }
    const std::string listFile = isDir ? listName : (path.empty() ? listName : path);
    std::ifstream in(listFile.c_str());
    if (!in.is_open()) throw Exception("dirlist", "Unable to open file: " + listFile);
    std::string name;
    while (in >> name) {
        if (!ext.empty() && detail::lastElementExtension(name) != ext) continue;
        const fs::path file = isDir ? fs::path(path) / name : fs::path(name);
        if (fs::exists(file)) {
            out.push_back(convert(file));
            ++count;
        } else {
            std::cerr << "WARNING:: In function dirlist(), "
                      << "looking for file with extension " << ext
                      << ". No such file or directory: " << file.string() << std::endl;
        }
    }
    // A read error ends the extraction like the end of the file: only the stream's bad state
    // tells them apart, and a list cut short must not pass for the whole list.
    if (in.bad()) throw Exception("dirlist", "Unable to read file: " + listFile);
    return count;
}

// dirlist with the container's own element type as the converted form (the native string).
template <class Container>
int dirlist(Container& out, const std::string& path, const std::string& ext,
            const std::string& listName) {
    return dirlist(out, path, ext, listName, BoostPath2PathType<typename Container::value_type>());
}

// (start of the file name, position of the extension mark or npos). A one-character mark is
// found at its last occurrence, a longer mark only as a suffix of the path; a mark that lies in
// the directory part counts as none. The file name starts after the last '/', or after the last
// '\' when the path has no '/'.
std::pair<std::string::size_type, std::string::size_type> basename_loc(const std::string& path,
                                                                       std::string mark);

// The file name of `path` without its directory and without the extension that starts at
// `mark` ("dir/photo.png" with "." gives "photo").
std::string basename(const std::string& path, std::string mark);

// What follows the last `mark` of the file name ("dir/photo.png" with '.' gives "png"); the whole
// path when the file name has no mark, empty when the name ends with it.
std::string extension(const std::string& path, char mark);

}  // namespace ovra

#endif
