// The code of ovra/fileidentity.h: telling file names apart by the file they lead to, and the
// checks of a run's outputs.

#include "ovra/fileidentity.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <system_error>
#include <tuple>

#include "ovra/exception.h"

namespace ovra {

// A name that stat can reach is identified by device and inode, so different spellings, symlinks
// and hard links to one file compare equal. Any other name, an empty one included, falls back to a
// normalized absolute path, so two spellings of a file not yet created still match, e.g.
// "out/../a.txt" and "a.txt" in the same working directory.
FileIdentity::FileIdentity(const std::string& name) {
    struct stat st;
    if (!name.empty() && ::stat(name.c_str(), &st) == 0) {
        found = true;
        // Character devices, pipes and sockets set stream, yet still compare by device and inode
        // like any other found file.
        stream = S_ISCHR(st.st_mode) || S_ISFIFO(st.st_mode) || S_ISSOCK(st.st_mode);
        device = st.st_dev;
        inode = st.st_ino;
        return;
    }
    namespace fs = std::filesystem;
    std::error_code ec;
    fs::path p = fs::absolute(fs::path(name), ec);
    if (ec) p = fs::path(name);
    const fs::path resolved = fs::weakly_canonical(p, ec);
    path = (ec ? p.lexically_normal() : resolved.lexically_normal()).string();
}

FileIdentity FileIdentity::standardOutput() {
    FileIdentity id;
    struct stat st;
    // Only a regular file counts; when standard output is a terminal or a pipe, the identity is
    // left as default-constructed.
    if (::fstat(STDOUT_FILENO, &st) == 0 && S_ISREG(st.st_mode)) {
        id.found = true;
        id.device = st.st_dev;
        id.inode = st.st_ino;
    }
    return id;
}

bool FileIdentity::operator==(const FileIdentity& other) const {
    if (found != other.found) return false;
    if (found) return device == other.device && inode == other.inode;
    return path == other.path;
}

// Orders consistently with operator== so FileIdentity can key std::map. Identities without a stat
// result sort before those with one, then they are ordered by device and inode, or by path.
bool FileIdentity::operator<(const FileIdentity& other) const {
    if (found != other.found) return found < other.found;
    if (found) return std::tie(device, inode) < std::tie(other.device, other.inode);
    return path < other.path;
}

bool sameFile(const std::string& a, const std::string& b) {
    const FileIdentity ia(a), ib(b);
    return ia.exists() && ia == ib;
}

void RunFiles::input(const std::string& name, const std::string& what) {
    if (!name.empty()) inputs.push_back({name, what});
}

void RunFiles::output(const std::string& name, const std::string& what) {
    if (!name.empty()) outputs.push_back({name, what});
}

// The list name is recorded as an input only when it is not one of the images and is not a
// directory. is_directory with an error code reports false for a missing name, so such a name is
// still recorded.
void RunFiles::imageInputs(const std::string& given, const std::list<std::string>& images) {
    std::error_code ec;
    if (std::find(images.begin(), images.end(), given) == images.end() &&
        !std::filesystem::is_directory(given, ec))
        input(given, "image list");
    for (const std::string& name : images) input(name, "image");
}

// Inputs go into a map first. Each output, in order, is then tested against standard output, then
// the inputs, then the earlier outputs, and the first clash found throws with both names and their
// descriptions.
void RunFiles::verify(const std::string& location) const {
    std::map<FileIdentity, const Entry*> read;
    for (const Entry& in : inputs) read.emplace(FileIdentity(in.name), &in);
    std::map<FileIdentity, const Entry*> written;
    const FileIdentity console = FileIdentity::standardOutput();
    for (const Entry& out : outputs) {
        const FileIdentity id(out.name);
        if (id.isStream()) continue;
        // Standard output keeps a place of its own in the file: the messages printed there
        // would be written over the output's bytes (or after them), and the run would report
        // success.
        if (printing && console.exists() && id == console)
            throw Exception(location, "Output file " + out.name + " (" + out.what +
                                          ") is the file standard output is redirected to, "
                                          "where the run prints its messages");
        const auto in = read.find(id);
        if (in != read.end())
            throw Exception(location, "Output file " + out.name + " (" + out.what +
                                          ") would overwrite input file " + in->second->name +
                                          " (" + in->second->what + ")");
        const auto earlier = written.emplace(id, &out);
        if (!earlier.second)
            throw Exception(location, "Output files " + earlier.first->second->name + " (" +
                                          earlier.first->second->what + ") and " + out.name + " (" +
                                          out.what + ") are the same file");
    }
}

const char* nonRegularKind(mode_t mode) {
    return S_ISDIR(mode)                    ? "a directory"
           : S_ISFIFO(mode)                 ? "a pipe"
           : S_ISSOCK(mode)                 ? "a socket"
           : S_ISCHR(mode) || S_ISBLK(mode) ? "a device"
                                            : nullptr;
}

// Returns an empty string when the stream has failed or reports a position, so only a working
// stream without a position gets a message.
std::string unseekableOutput(const std::string& file, std::ostream& stream) {
    // The stream's position is asked of the system (lseek), which has none for a pipe.
    if (!stream || stream.tellp() != std::streampos(-1)) return std::string();
    struct stat st;
    const char* kind = ::stat(file.c_str(), &st) == 0 ? nonRegularKind(st.st_mode) : nullptr;
    // (What cannot be told is taken for a pipe given as /dev/stdout.)
    const char* what = kind != nullptr && !S_ISDIR(st.st_mode) ? kind : "a pipe";
    return std::string("it must be a regular file that can be written at any place, not ") + what;
}

}  // namespace ovra
