#ifndef OVRA_DESCNORMALIZER_H
#define OVRA_DESCNORMALIZER_H

// Block normalisers: rescale one block's feature vector in place. The base class is the
// identity; L1, L2, L2-Hys and L1-sqrt derive from it. Sums run in double over float terms; the
// divisor is rounded to float and every element is divided by it in float.

#include <blitz/array.h>

#include <cmath>
#include <iomanip>
#include <ostream>
#include <vector>

#include "ovra/bistream.h"

namespace ovra {

template <class T = float>
class DescNormalizer {
public:
    DescNormalizer() {}
    virtual ~DescNormalizer() {}

    // Quoted name of the normaliser, e.g. "'L2 norm'".
    virtual const char* toString() const { return "'NONE'"; }
    // Method code: identity 0, L1 1, L2 2, L2-Hys 3, L1-sqrt 4.
    virtual int toMethod() const { return 0; }
    // "Normalizer " + name (+ parameters); no line end. Returns the stream.
    virtual std::ostream& print(std::ostream& os) const {
        return os << "Normalizer " << toString();
    }
    // Binary record: int32 code (+ float32 parameters). Write failures only set the stream state.
    virtual BiOStream& print(BiOStream& os) const { return os << toMethod(); }
    // Normalises v in place (any lower bound and stride); an empty vector is left alone.
    virtual void doit(blitz::Array<T, 1>& v) const { (void)v; }

    // Normalises all elements of an array of any rank in place, as one flat vector in storage
    // order. A non-contiguous array is normalised through a contiguous copy.
    template <int N>
    void operator()(blitz::Array<T, N>& a) const {
        const int n = static_cast<int>(a.numElements());
        if (a.isStorageContiguous()) {
            blitz::Array<T, 1> flat(a.dataFirst(), blitz::shape(n), blitz::neverDeleteData);
            doit(flat);
            return;
        }
        blitz::Array<T, N> copy(a.shape());
        copy = a;
        blitz::Array<T, 1> flat(copy.dataFirst(), blitz::shape(n), blitz::neverDeleteData);
        doit(flat);
        a = copy;
    }
};

template <class T = float>
class L1Normalizer : public DescNormalizer<T> {
public:
    explicit L1Normalizer(float epsilon) : eps(epsilon) {}

    const char* toString() const override { return "'L1 norm'"; }
    int toMethod() const override { return 1; }
    // "Normalizer 'L1 norm', eps " + eps (width 2, precision 1; the precision stays set).
    std::ostream& print(std::ostream& os) const override {
        return os << "Normalizer " << this->toString() << ", eps " << std::setw(2)
                  << std::setprecision(1) << eps;
    }
    // int32 code, float32 eps.
    BiOStream& print(BiOStream& os) const override { return os << this->toMethod() << eps; }
    // v / float(float(n) * eps + sum v), the sum of the values themselves.
    void doit(blitz::Array<T, 1>& v) const override { l1(v); }

    float eps;

protected:
    void l1(blitz::Array<T, 1>& v) const {
        const int n = v.extent(0);
        if (n == 0) return;
        T* p = v.data();
        const long st = v.stride(0);
        double s = 0;
        for (int i = 0; i < n; ++i) s += static_cast<double>(p[i * st]);
        const float d = static_cast<float>(static_cast<double>(static_cast<float>(n) * eps) + s);
        for (int i = 0; i < n; ++i) p[i * st] = p[i * st] / d;
    }

    // v / float(eps0 + sqrt(sum of float squares)).
    static void l2(blitz::Array<T, 1>& v, float eps0) {
        const int n = v.extent(0);
        if (n == 0) return;
        T* p = v.data();
        const long st = v.stride(0);
        double q = 0;
        for (int i = 0; i < n; ++i) {
            const float sq = p[i * st] * p[i * st];
            q += static_cast<double>(sq);
        }
        const float d = static_cast<float>(static_cast<double>(eps0) + std::sqrt(q));
        for (int i = 0; i < n; ++i) p[i * st] = p[i * st] / d;
    }
};

template <class T = float>
class L2Normalizer : public L1Normalizer<T> {
public:
    explicit L2Normalizer(float epsilon) : L1Normalizer<T>(epsilon) {}

    const char* toString() const override { return "'L2 norm'"; }
    int toMethod() const override { return 2; }
    std::ostream& print(std::ostream& os) const override { return L1Normalizer<T>::print(os); }
    BiOStream& print(BiOStream& os) const override { return os << this->toMethod() << this->eps; }
    // v / float(float(n) * eps + sqrt(sum of squares)).
    void doit(blitz::Array<T, 1>& v) const override {
        this->l2(v, static_cast<float>(v.extent(0)) * this->eps);
    }
};

template <class T = float>
class L2HysNormalizer : public L2Normalizer<T> {
public:
    L2HysNormalizer(float epsilon, float maxval)
        : L2Normalizer<T>(epsilon), maxvalue(maxval), hyseps(0.01f) {}

    const char* toString() const override { return "'L2 + hys'"; }
    int toMethod() const override { return 3; }
    // The L1 form, then ", hysth " + maxvalue (width 4, precision 1).
    std::ostream& print(std::ostream& os) const override {
        L1Normalizer<T>::print(os);
        return os << ", hysth " << std::setw(4) << std::setprecision(1) << maxvalue;
    }
    // int32 code, float32 eps, float32 maxvalue.
    BiOStream& print(BiOStream& os) const override {
        return os << this->toMethod() << this->eps << maxvalue;
    }
    // L2, clip at maxvalue (NaN is clipped too), then L2 again with the fixed epsilon 0.01.
    void doit(blitz::Array<T, 1>& v) const override {
        const int n = v.extent(0);
        if (n == 0) return;
        this->l2(v, static_cast<float>(n) * this->eps);
        T* p = v.data();
        const long st = v.stride(0);
        for (int i = 0; i < n; ++i)
            if (!(p[i * st] < maxvalue)) p[i * st] = maxvalue;
        this->l2(v, hyseps);
    }

    float maxvalue;
    float hyseps;
};

template <class T = float>
class L1SqrtNormalizer : public L1Normalizer<T> {
public:
    explicit L1SqrtNormalizer(float epsilon) : L1Normalizer<T>(epsilon) {}

    const char* toString() const override { return "'L1 + sqrt'"; }
    int toMethod() const override { return 4; }
    // L1, then the float square root of every element (no renormalisation).
    void doit(blitz::Array<T, 1>& v) const override {
        this->l1(v);
        const int n = v.extent(0);
        T* p = v.data();
        const long st = v.stride(0);
        for (int i = 0; i < n; ++i) p[i * st] = std::sqrt(p[i * st]);
    }
};

// Text description of a normaliser (its print).
template <class T>
std::ostream& operator<<(std::ostream& os, const DescNormalizer<T>& n) {
    return n.print(os);
}

// Binary record of a normaliser (its print).
template <class T>
BiOStream& operator<<(BiOStream& os, const DescNormalizer<T>& n) {
    return n.print(os);
}

}  // namespace ovra

#endif
