#ifndef OVRA_BLOCKMAP_H
#define OVRA_BLOCKMAP_H

// The normalised block histograms of one block geometry at every point of a lattice of block
// positions of one image or pyramid level, computed once for all windows that share them.
//
// Blocks are made column by column of the lattice. A column is voted in two separable passes:
// along x, every pixel row of the column's blocks gathers the votes of its pixels per cell
// column and orientation bin (x share times the x factor of the Gaussian); along y, each block
// adds the rows of its cells (y share times the y factor), all blocks of the column at once.
// The result differs from the one-block-at-a-time vote only in the order of the float products
// and sums (a few units in the last place); the normalisation is that of the normaliser,
// block by block in the same order. Every vector unit gives the same bits.

#include <blitz/array.h>
#include <blitz/tinyvec2.h>

#include <vector>

#include "ovra/columnring.h"
#include "ovra/descprocessor.h"
#include "ovra/lanekernels.h"
#include "ovra/pohist.h"

namespace ovra {

class BlockMap {
public:
    typedef DescProcessor<float>::InfoType InfoType;

    // The geometry, orientation table and normaliser of `hist`, which must outlive the map.
    explicit BlockMap(const POHist<float>& hist);
    BlockMap(const BlockMap&) = delete;
    BlockMap& operator=(const BlockMap&) = delete;

    // Sets the lattice of a level: blocks with top-left pixel (x0 + kx * gx, y0 + ky * gy) for
    // kx < columns and ky < rows, voted from `info` (not owned; must stay unchanged while the
    // map is used). A column stores row ky as lane ky / phases of phase ky % phases, each
    // phase `lanes` lanes wide (phases * lanes >= rows;
    // the lanes past the last row hold blocks of no pixel). Up to `ring` columns are kept at
    // once, the oldest dropped first. Forgets every column computed before. Throws
    // ovra::Exception at "BlockMap::setLevel" when a block falls outside the arrays of info or a
    // size is not positive.
    void setLevel(const InfoType& info, int x0, int gx, int columns, int y0, int gy, int rows,
                  int phases, int lanes, int ring);

    // The same lattice voted from the pixel columns of stream `stream` of `pixels` (not owned;
    // must stay started while the map is used), which makes them as they are read: block
    // columns are then made one after the other in increasing kx, each when it or a later one
    // is first asked for, and read their pixel columns once, in increasing order. Throws as
    // the other setLevel (the blocks checked against the ring's image), and std::logic_error
    // when the ring has no image or no such stream.
    void setLevel(ColumnRing& pixels, int stream, int x0, int gx, int columns, int y0, int gy,
                  int rows, int phases, int lanes, int ring);

    // The blocks of lattice column kx (0 <= kx < columns): value i of row ky at
    // i * stride() + (ky % phases) * lanes + ky / phases. Valid until `ring` other columns have
    // been asked for or the level changes. Computed on the first call after setLevel. Throws
    // ovra::Exception for a column outside the lattice; voted from a ColumnRing,
    // std::logic_error for a column that has left the map's ring (asked out of turn) or whose
    // pixel columns have left the ColumnRing's.
    const float* column(int kx);

    // Distance between two values of a block in a column: phases * lanes.
    long stride() const { return static_cast<long>(phaseCount) * laneCount; }
    // Values per block.
    int length() const { return blockLength; }

private:
    // An orientation's two bins as offsets of their pass-one planes, and their shares.
    struct BinPair {
        long lo, hi;
        float wlo, whi;
    };

    // BinPair in 32 bits (offsets within one pixel column), for the pixel columns.
    struct PixelBin {
        int lo, hi;
        float wlo, whi;
    };

    struct AxisCorner {
        int cell;
        float w;  // share of the cell times the Gaussian factor of the offset
    };

    void setLattice(int x0, int gx, int columns, int y0, int gy, int rows, int phases, int lanes,
                    int ring);
    // Pixel column px from row y0 on: magnitudes ms apart, orientations os apart.
    void gradientColumn(int px, const float*& mag, const int*& ori, long& ms, long& os);
    void computeColumn(int kx, float* out);
    void voteRows(int kx);
    void voteRowsDense(int kx);
    const float* pixelColumn(int px);
    BinPair binPair(int degrees) const;
    static BinPair planeBins(const POHist<float>::OrientCorner& oc, long plane);
    void normalise(float* v);

    const POHist<float>& hist;
    lanes::NormParams norm;
    bool exactNorm;  // the normaliser is one whose arithmetic the lane kernels repeat
    int blockLength, nx, ny, nb;
    blitz::TinyVector<int, 2> blockExtent;
    std::vector<std::vector<AxisCorner>> cornersX, cornersY;  // per pixel offset, up to two

    const InfoType* info;
    ColumnRing* pixels = nullptr;  // the source of the pixel columns instead of info
    int pixelStream = 0;
    int nextColumn = 0;  // with pixels: the next block column to make
    int x0, gx, columnCount, y0, gy, rows, phaseCount, laneCount;
    int rowPlanes;                    // rows of one phase of a pass-one plane
    long tablePlane = -1;             // the plane size bins and pixelBins were made for
    std::vector<BinPair> bins;        // per integer degree of the orientation table
    std::vector<PixelBin> pixelBins;  // bins as 32-bit offsets, when a pixel column's size fits
    std::vector<long> rowOffset;  // per pixel row u of the lattice: (u % gy) * rowPlanes + u / gy
    std::vector<float> rowsBuf;   // pass one: [cell x][bin][row % gy][row / gy]
    std::vector<float> laneBuf;   // blocks by lattice row before they are split into phases
    std::vector<double> normBuf;  // scratch of the normalisation
    std::vector<float> ringBuf;   // the kept columns
    std::vector<int> ringTag;     // column held by each ring entry, -1 for none
    // Few orientation bins: pass one adds whole pixel columns of votes, every bin of every row
    // (zero where the pixel does not vote), kept for the block columns that share them.
    bool dense;
    std::vector<float> pixelBuf;      // per kept pixel column: [bin][row % gy][row / gy]
    std::vector<long long> pixelTag;  // pixel column held by each entry
    // The terms of the weighted sums of rows (Kernels::termSums, termSums2), made once: along x
    // per pair of cell columns p, terms pairFirst[p] .. pairFirst[p + 1] - 1 (pixel offset, the
    // sums it takes part in, its two weights); along y per cell row, its pixel rows, weights and
    // row offsets in a pass-one plane (those set per level).
    std::vector<int> pairFirst, pairX;
    std::vector<unsigned char> pairUse;
    std::vector<float> pairW0, pairW1;
    std::vector<int> cellFirst, cellY;
    std::vector<float> cellW;
    std::vector<long> cellAt;
    // Scratch: the pixel columns of a block column, the sources of one sum.
    std::vector<const float*> termSrc, termPtr;
};

}  // namespace ovra

#endif
