// The code of sondrel_hardlist.h: reading a hard-example list as the detector writes it.

#include "sondrel_hardlist.h"

#include <cerrno>
#include <climits>
#include <cmath>
#include <cstdlib>
#include <fstream>
#include <sstream>

#include "ovra/exception.h"
#include "rawdescio.h"

namespace sondrel {

namespace {

const char* const kFieldNames[] = {"image", "x", "y", "width", "height", "scale", "score"};

bool parseInt(const std::string& text, int& value) {
    errno = 0;
    char* end = nullptr;
    const long v = std::strtol(text.c_str(), &end, 10);
    if (end == text.c_str() || *end != '\0' || errno == ERANGE || v < INT_MIN || v > INT_MAX)
        return false;
    value = static_cast<int>(v);
    return true;
}

bool parseFloat(const std::string& text, float& value) {
    errno = 0;
    char* end = nullptr;
    const float v = std::strtof(text.c_str(), &end);
    if (end == text.c_str() || *end != '\0' || std::isnan(v)) return false;
    value = v;
    return true;
}

// Parses the fields of one line into entry; returns what is wrong, or an empty text.
std::string parseEntry(const std::vector<std::string>& fields, HardEntry& entry) {
    if (fields.size() != 7)
        return "expected 7 fields (image x y width height scale score), found " +
               std::to_string(fields.size());
    entry.image = fields[0];
    int* ints[] = {&entry.x, &entry.y, &entry.width, &entry.height};
    for (int k = 0; k < 4; ++k)
        if (!parseInt(fields[k + 1], *ints[k]))
            return std::string(kFieldNames[k + 1]) + " '" + fields[k + 1] + "' is not an integer";
    if (!parseFloat(fields[5], entry.scale) || !(entry.scale > 0.0f) || !std::isfinite(entry.scale))
        return "scale '" + fields[5] + "' is not a positive number";
    if (!parseFloat(fields[6], entry.score)) return "score '" + fields[6] + "' is not a number";
    return std::string();
}

// Reads the next line of in into text, without its line end; false at the end of the input
// when no byte is left. cut: the input ended before the line end. Of a line longer than
// kMaxHardLineBytes, text keeps the first kMaxHardLineBytes bytes and tooLong is set: the rest
// is read past without being kept. A NUL byte, which no list of names holds (/dev/zero, a binary
// file), throws at once instead of being read as part of a line that may never end.
bool readLine(std::istream& in, const std::string& fileName, std::string& text, bool& cut,
              bool& tooLong) {
    text.clear();
    cut = tooLong = false;
    std::streambuf* buffer = in.rdbuf();
    // A file buffer reports a failing read (an I/O error) by throwing: it is this file's error.
    const auto next = [&]() {
        try {
            return buffer->sbumpc();
        } catch (const std::ios_base::failure&) {
            throw ovra::Exception("compute()", "Unable to read hard test case file " + fileName);
        }
    };
    int c = next();
    if (c == EOF) {
        in.setstate(std::ios_base::eofbit);
        return false;
    }
    for (; c != '\n'; c = next()) {
        if (c == EOF) {
            in.setstate(std::ios_base::eofbit);
            cut = true;
            break;
        }
        if (c == 0)
            throw ovra::Exception("compute()", "Unable to read hard test case file " + fileName);
        if (text.size() < kMaxHardLineBytes)
            text.push_back(static_cast<char>(c));
        else
            tooLong = true;
    }
    return true;
}

}  // namespace

std::string hardListWarning(const std::string& fileName, long long line, const std::string& what) {
    return fileName + ":" + std::to_string(line) + ": " + what;
}

void openHardList(std::ifstream& in, const std::string& fileName) {
    in.open(fileName.c_str());
    if (!in.is_open() || ovra::detail::isDirectory(fileName))
        throw ovra::Exception("compute()", "Unable to open hard test case file " + fileName);
}

long long readHardList(std::istream& in, const std::string& fileName, std::ostream& warnings,
                       const std::function<void(const HardEntry&)>& each) {
    long long lines = 0;
    std::string text;
    bool cut = false, tooLong = false;  // cut: the last line ended without its line end
    while (readLine(in, fileName, text, cut, tooLong)) {
        ++lines;
        if (tooLong) {
            warnings << hardListWarning(
                            fileName, lines,
                            "line longer than " + std::to_string(kMaxHardLineBytes) + " bytes")
                     << std::endl;
            continue;
        }
        std::istringstream words(text);
        std::vector<std::string> fields;
        for (std::string w; words >> w;) fields.push_back(w);
        if (fields.empty()) continue;
        if (cut) {
            warnings << hardListWarning(fileName, lines, "line cut off (no line end)") << std::endl;
            continue;
        }
        HardEntry entry;
        entry.line = lines;
        const std::string wrong = parseEntry(fields, entry);
        if (!wrong.empty()) {
            warnings << hardListWarning(fileName, lines, wrong) << std::endl;
            continue;
        }
        each(entry);
    }
    if (in.bad())
        throw ovra::Exception("compute()", "Unable to read hard test case file " + fileName);
    return lines;
}

HardList readHardList(const std::string& fileName, std::ostream& warnings) {
    std::ifstream in;
    openHardList(in, fileName);
    HardList list;
    list.lines = readHardList(in, fileName, warnings,
                              [&list](const HardEntry& e) { list.entries.push_back(e); });
    return list;
}

}  // namespace sondrel
