#ifndef OVRA_LIST_PPRESULT_H
#define OVRA_LIST_PPRESULT_H

// The detection list writer.

#include <fstream>
#include <string>

#include "ovra/resultholder.h"

namespace ovra {

// The detection list: per image a separator line of seven zeros, then one line per record
// (its text form followed by the tag in 4 characters).
class List_PPResult : public PostProcessResult {
public:
    // Opens (creates or truncates) file. Throws ovra::Exception at
    // "List_PPResult::constructor()" with "Unable to open output file " + file.
    List_PPResult(const std::string& file, int tag);
    // Closes the file without reporting anything; call finish() first.
    ~List_PPResult() override;

    // Writes the separator line and the lines of [first, last); the image name is not used.
    // Throws ovra::Exception at "List_PPResult::write()" with "Unable to write output file " +
    // file once the stream has failed.
    void write(std::list<DetectInfo>::const_iterator first,
               std::list<DetectInfo>::const_iterator last, std::string image) override;
    // "List Post Process Result".
    std::string toString() override;
    // Flushes and closes the file; throws ovra::Exception at "List_PPResult::finish()" with
    // "Unable to write output file " + file when not everything reached the file.
    void finish() override;

private:
    std::string fileName;
    std::ofstream out;
    int tag;
};

}  // namespace ovra

#endif
