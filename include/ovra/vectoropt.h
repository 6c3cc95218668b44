#ifndef OVRA_VECTOROPT_H
#define OVRA_VECTOROPT_H

// Composite option values: TinyVecOpt, a vector of a fixed number of components given as one
// text such as 64,128 or 64x128, and VectorOpt, a list of any length given as 8,16,32 or by
// repeating the option. Both come with the text conversions the option library uses
// (validate), output operators for help texts and messages, and process-wide separator sets.

#include <blitz/array.h>

#include <boost/any.hpp>
#include <boost/lexical_cast.hpp>
#include <boost/program_options/value_semantic.hpp>
#include <cmath>
#include <istream>
#include <memory>
#include <ostream>
#include <stdexcept>
#include <string>
#include <type_traits>
#include <vector>

#include "ovra/optionerror.h"

namespace ovra {

namespace detail {

// Converts one piece of a value text to T with the classic stream notation. Raises
// boost::bad_lexical_cast for anything but one value of T without white space; float pieces
// must be finite (nan, inf and infinity are refused the same way).
template <class T>
T convertPiece(const std::string& piece) {
    T value = boost::lexical_cast<T>(piece);
    if constexpr (std::is_floating_point_v<T>) {
        if (!std::isfinite(value)) throw boost::bad_lexical_cast();
    }
    return value;
}

// Splits text at every character of separators; runs of separators and separators at either
// end yield no empty pieces.
std::vector<std::string> splitPieces(const std::string& text, const std::string& separators);

}  // namespace detail

// A vector of N components of type T (int or float) that an option reads from one text.
// Derived from blitz::TinyVector, so components are read as usual (v[0], v[1]).
template <class T, int N>
class TinyVecOpt : public blitz::TinyVector<T, N> {
public:
    using Base = blitz::TinyVector<T, N>;
    using Base::Base;
    // Components unset, as with the base.
    TinyVecOpt() {}
    TinyVecOpt(const Base& v) : Base(v) {}

    // The separator set of this instance type: every character separates two components of a
    // text; the first one is written between components. "," from start-up.
    inline static std::string token_seperator = ",";

    // Replaces the separator set by a copy of set; an empty set changes nothing.
    static void seperator(const std::string& set) {
        if (!set.empty()) token_seperator = set;
    }

    // Parses text into this vector: component k from piece k, a missing tail repeats the last
    // given piece (8 gives 8,8). Raises std::out_of_range "TinyVecOpt[N] access out of range"
    // for a piece beyond the N-th (the earlier components stay assigned) and
    // boost::bad_lexical_cast for a piece that is not a (finite) number of type T, and for a
    // text without any piece (empty, or separators only): such a text never leaves a vector
    // with unset components behind.
    void fromString(const std::string& text) {
        int k = 0;
        for (const std::string& piece : detail::splitPieces(text, token_seperator)) {
            if (k == N)
                throw std::out_of_range("TinyVecOpt[" + std::to_string(N) +
                                        "] access out of range");
            (*this)[k] = detail::convertPiece<T>(piece);
            ++k;
        }
        if (k == 0) throw boost::bad_lexical_cast();
        for (int i = k; i < N; ++i) (*this)[i] = (*this)[k - 1];
    }

    // True when at least one component is smaller than the same component of other. Not an
    // ordering: (1,5) < (2,3) and (1,5) > (2,3) both hold.
    bool operator<(TinyVecOpt other) const {
        for (int i = 0; i < N; ++i)
            if ((*this)[i] < other[i]) return true;
        return false;
    }
    // True when at least one component is greater than the same component of other.
    bool operator>(TinyVecOpt other) const {
        for (int i = 0; i < N; ++i)
            if ((*this)[i] > other[i]) return true;
        return false;
    }
};

// Writes "[ " + components separated by the first separator character + " ]" with the
// stream's current number format ([ 64,128 ]).
template <class T, int N>
std::ostream& operator<<(std::ostream& os, const TinyVecOpt<T, N>& v) {
    os << "[ ";
    for (int i = 0; i < N; ++i) {
        if (i > 0) os << TinyVecOpt<T, N>::token_seperator[0];
        os << v[i];
    }
    os << " ]";
    return os;
}

// Reads one white-space free word and parses it with fromString (errors of fromString pass
// unchanged). With boost::lexical_cast this refuses any white space in a value text.
template <class T, int N>
std::istream& operator>>(std::istream& is, TinyVecOpt<T, N>& v) {
    std::string word;
    is >> word;
    v.fromString(word);
    return is;
}

// The option library's conversion of one occurrence of a TinyVecOpt option: the single value
// text replaces what the option held. A text that cannot be read raises InvalidOptionValue
// carrying the text and, as its reason, the conversion's own text (for 1,2,3 given to a pair:
// "invalid option value '1,2,3' (TinyVecOpt[2] access out of range)"); the library's errors for
// a missing or several texts pass unchanged.
template <class T, int N>
void validate(boost::any& store, const std::vector<std::string>& texts, TinyVecOpt<T, N>*, int) {
    const std::string& text = boost::program_options::validators::get_single_string(texts);
    try {
        store = boost::any(boost::lexical_cast<TinyVecOpt<T, N>>(text));
    } catch (const std::exception& e) {
        throw InvalidOptionValue(text, e.what());
    }
}

// A list of values of one element type (int, float, std::string, TinyVecOpt<int,2>) that an
// option reads from one or more texts. Reading past the end yields the last element.
template <class T, class Alloc = std::allocator<T>>
class VectorOpt : public std::vector<T, Alloc> {
public:
    using Base = std::vector<T, Alloc>;

    VectorOpt() {}
    // count copies of value.
    VectorOpt(const T& value, unsigned int count) : Base(count, value) {}
    VectorOpt(std::initializer_list<T> values) : Base(values) {}

    // The separator set of this instance type: every character separates two elements; the
    // first one is written between elements. ",:^" from start-up.
    inline static std::string token_seperator = ",:^";

    // Replaces the separator set by a copy of set; an empty set changes nothing.
    static void seperator(const std::string& set) {
        if (!set.empty()) token_seperator = set;
    }

    // Element i, or the last element when i is past the end. Raises std::out_of_range
    // "VectorOpt[] has zero elements" on an empty list.
    T& at(unsigned int i) {
        if (this->empty()) throw std::out_of_range("VectorOpt[] has zero elements");
        return i < this->size() ? (*this)[i] : this->back();
    }
    const T& at(unsigned int i) const {
        if (this->empty()) throw std::out_of_range("VectorOpt[] has zero elements");
        return i < this->size() ? (*this)[i] : this->back();
    }

    // Appends the elements that text holds, split at the separator set; an empty text or one
    // of separators only appends nothing. A piece that is not a value of T raises
    // boost::bad_lexical_cast (float pieces must be finite); a pair piece with more than two
    // numbers raises std::out_of_range. On an error nothing of text is appended.
    void fromString(const std::string& text) {
        Base pieces;
        for (const std::string& piece : detail::splitPieces(text, token_seperator)) {
            if constexpr (std::is_same_v<T, std::string>)
                pieces.push_back(piece);
            else
                pieces.push_back(detail::convertPiece<T>(piece));
        }
        this->insert(this->end(), pieces.begin(), pieces.end());
    }
};

// Writes the elements separated by the first separator character of the list type; an empty
// list writes nothing (8,16,32).
template <class T, class Alloc>
std::ostream& operator<<(std::ostream& os, const VectorOpt<T, Alloc>& list) {
    for (std::size_t i = 0; i < list.size(); ++i) {
        if (i > 0) os << VectorOpt<T, Alloc>::token_seperator[0];
        os << list[i];
    }
    return os;
}

// The option library's conversion of one occurrence of a list option: the elements of every
// text are appended to the list the option already holds (occurrences add up). A text with a
// piece that cannot be read raises InvalidOptionValue carrying the whole text; nothing of
// that text is appended.
template <class T, class Alloc>
void validate(boost::any& store, const std::vector<std::string>& texts, VectorOpt<T, Alloc>*, int) {
    if (store.empty()) store = boost::any(VectorOpt<T, Alloc>());
    VectorOpt<T, Alloc>* list = boost::any_cast<VectorOpt<T, Alloc>>(&store);
    if (list == nullptr)
        throw std::logic_error("include/ovra/vectoropt: option store holds another type");
    for (const std::string& text : texts) {
        try {
            list->fromString(text);
        } catch (const boost::bad_lexical_cast&) {
            throw InvalidOptionValue(text);
        } catch (const std::out_of_range&) {
            throw InvalidOptionValue(text);
        }
    }
}

}  // namespace ovra

#endif
