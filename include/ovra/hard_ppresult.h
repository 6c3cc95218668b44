#ifndef OVRA_HARD_PPRESULT_H
#define OVRA_HARD_PPRESULT_H

// The hard-example list writer.

#include <fstream>
#include <string>

#include "ovra/resultholder.h"

namespace ovra {

// The hard-example list: one line per record, "image<TAB>record text", flushed line by line.
class Hard_PPResult : public PostProcessResult {
public:
    // Opens (creates or truncates) file. Throws ovra::Exception at
    // "Hard_PPResult::constructor()" with "Unable to open output file " + file.
    explicit Hard_PPResult(const std::string& file);
    // Closes the file without reporting anything; call finish() first.
    ~Hard_PPResult() override;

    // Writes one line per record of [first, last) with the image name as given (nothing for an
    // empty range). Throws ovra::Exception at "Hard_PPResult::write()" with
    // "Unable to write output file " + file when a line could not be written.
    void write(std::list<DetectInfo>::const_iterator first,
               std::list<DetectInfo>::const_iterator last, std::string image) override;
    // "Neg Hard List Post Process Result".
    std::string toString() override;
    // Closes the file; throws ovra::Exception at "Hard_PPResult::finish()" with
    // "Unable to write output file " + file when not everything reached the file.
    void finish() override;

private:
    std::string fileName;
    std::ofstream out;
};

}  // namespace ovra

#endif
