#ifndef OVRA_DOMAINITER_H
#define OVRA_DOMAINITER_H

// Iterators over a rectangular two-dimensional lattice of index pairs. They live beside the
// array library's TinyVector in namespace blitz but belong to this toolkit.

#include <blitz/tinyvec2.h>

namespace blitz {

template <int N>
class DomainIter;

// Walks the lattice from `first` to `last` (both inclusive) by `step`, the second index
// fastest. Loops read validFlag and currentIndex directly:
//   for (DomainIter<2> it(b, e, s); it.validFlag; ++it) use(it.currentIndex);
// Nothing is visited when last lies below first in either dimension. Steps must be >= 1.
template <>
class DomainIter<2> {
public:
    DomainIter(const TinyVector<int, 2>& first, const TinyVector<int, 2>& last,
               const TinyVector<int, 2>& step)
        : beginIndex(first),
          endIndex(last),
          indexStep(step),
          dimOrder(1, 0),
          innerStep(step[1]),
          innerDim(1),
          validFlag(last[0] >= first[0] && last[1] >= first[1]),
          currentIndex(first) {}

    // Moves to the next index pair; after the last one validFlag is false for good. The sums
    // are taken in 64 bits, so a lattice that reaches the end of the int range ends there.
    DomainIter& operator++() {
        const long long inner = static_cast<long long>(currentIndex[1]) + innerStep;
        if (inner <= endIndex[1]) {
            currentIndex[1] = static_cast<int>(inner);
            return *this;
        }
        const long long outer = static_cast<long long>(currentIndex[0]) + indexStep[0];
        if (outer > endIndex[0]) validFlag = false;
        currentIndex[0] = static_cast<int>(static_cast<unsigned int>(outer));
        currentIndex[1] = beginIndex[1];
        return *this;
    }

    TinyVector<int, 2> beginIndex;
    TinyVector<int, 2> endIndex;
    TinyVector<int, 2> indexStep;
    TinyVector<int, 2> dimOrder;
    int innerStep;
    int innerDim;
    bool validFlag;
    TinyVector<int, 2> currentIndex;
};

// A DomainIter bound to a container that holds a two-dimensional grid `positions` of
// TinyVector<int, 2>; dereferencing yields the grid element at the current index pair. The
// container must outlive the binder and must not be rebuilt while the binder is in use.
template <class Container, int N>
class DomainIterBinder;

template <class Container>
class DomainIterBinder<Container, 2> : public DomainIter<2> {
public:
    DomainIterBinder(const Container& container, const TinyVector<int, 2>& first,
                     const TinyVector<int, 2>& last, const TinyVector<int, 2>& step)
        : DomainIter<2>(first, last, step), boundContainer(&container) {}

    // The grid element at currentIndex; only valid while validFlag is true.
    TinyVector<int, 2> operator*() const {
        return boundContainer->positions(currentIndex[0], currentIndex[1]);
    }

    DomainIterBinder& operator++() {
        DomainIter<2>::operator++();
        return *this;
    }

    const Container* boundContainer;
};

}  // namespace blitz

#endif
