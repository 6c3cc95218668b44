#ifndef OVRA_FILEIDENTITY_H
#define OVRA_FILEIDENTITY_H

// Telling file names apart by the file they lead to, and the checks of a run's outputs: before
// any is opened, no output is one of the run's inputs or another of its outputs; once one whose
// head is filled in at the end is opened, it can be written at any place.

#include <sys/types.h>

#include <list>
#include <ostream>
#include <string>
#include <vector>

namespace ovra {

// The file a name leads to: the device and inode of the existing file (links followed, so a
// symbolic or hard link is the file it leads to), or, for a name that does not exist (yet), its
// absolute path with "." and ".." removed and the links of its existing leading directories
// resolved. Never throws.
class FileIdentity {
public:
    explicit FileIdentity(const std::string& name);
    // The regular file standard output is redirected to; where standard output is anything
    // else (a terminal, a pipe, closed), an identity that does not exist(). Never throws.
    static FileIdentity standardOutput();

    // Whether the name led to an existing file when the identity was taken.
    bool exists() const { return found; }
    // Whether that file is a character device, pipe or socket (/dev/null, /dev/stdout, ...): a
    // stream, whose bytes no output can destroy.
    bool isStream() const { return stream; }

    // Same file: both existing with equal device and inode, or both missing with equal paths.
    bool operator==(const FileIdentity& other) const;
    bool operator!=(const FileIdentity& other) const { return !(*this == other); }
    // A strict order consistent with ==, for sorted containers.
    bool operator<(const FileIdentity& other) const;

private:
    FileIdentity() = default;

    bool found = false;
    bool stream = false;
    dev_t device = 0;
    ino_t inode = 0;
    std::string path;
};

// True when a and b both exist and are the same file (the same entry or links to it).
bool sameFile(const std::string& a, const std::string& b);

// The files one run reads and writes, each with a short description for messages ("model",
// "image", "detection list", ...). Empty names are ignored.
class RunFiles {
public:
    void input(const std::string& name, const std::string& what);
    void output(const std::string& name, const std::string& what);
    // The inputs of a run over the images that `given` (one image, a directory or a list file)
    // expanded to: each image ("image"), and `given` itself as "image list" unless it is one of
    // the images or a directory (which is only listed).
    void imageInputs(const std::string& given, const std::list<std::string>& images);
    // Whether the run prints messages on standard output, so that no output may be the regular
    // file standard output is redirected to (FileIdentity::standardOutput): what it prints
    // lands in that file at standard output's own place, over or after what is written to it by
    // name. False unless set.
    void printsOnStandardOutput(bool prints) { printing = prints; }

    // Call before any output is opened. Outputs that are streams (FileIdentity::isStream) are
    // accepted as they are. Throws ovra::Exception at `location`, for the first other output in
    // the order given that is an input:
    //   "Output file " + output + " (" + its description + ") would overwrite input file " +
    //   input + " (" + its description + ")",
    // or that is an output given before it:
    //   "Output files " + earlier + " (" + description + ") and " + output + " (" +
    //   description + ") are the same file",
    // or, for a run that prints on standard output, that is the file standard output goes to:
    //   "Output file " + output + " (" + description + ") is the file standard output is
    //   redirected to, where the run prints its messages".
    void verify(const std::string& location) const;

private:
    struct Entry {
        std::string name;
        std::string what;
    };
    std::vector<Entry> inputs;
    std::vector<Entry> outputs;
    bool printing = false;
};

// The kind of a file that is not a regular one, for messages: "a directory", "a pipe", "a
// socket" or "a device"; nullptr for a regular file and any other kind.
const char* nonRegularKind(mode_t mode);

// Why the output file, just opened as stream, cannot be one whose head is filled in at the end
// (written at its place near the start after what follows it): "it must be a regular file that
// can be written at any place, not a pipe" when stream cannot move its write position (a named
// pipe, or a pipe given as /dev/stdout; "..., not a socket" and "..., not a device" for those).
// Empty when it can (a regular file, /dev/null) and when stream has failed (its own error is
// reported then). Writes nothing and leaves the write position where it is. Never throws.
std::string unseekableOutput(const std::string& file, std::ostream& stream);

}  // namespace ovra

#endif
