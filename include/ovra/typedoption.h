#ifndef OVRA_TYPEDOPTION_H
#define OVRA_TYPEDOPTION_H

// Typed option values: an option bound to a program variable, with an optional default and
// inclusive bounds whose display texts the help line shows. Declared in one expression:
//
//   cmdline.commonOptions.add_options()
//       ("level", ovra::option(&level)->defaultValue(0)->minValue(0)->maxValue(9), "...");
//
// For a list option (VectorOpt<X>) the default and the bounds are single elements of type X.

#include <boost/any.hpp>
#include <boost/program_options/errors.hpp>
#include <boost/program_options/value_semantic.hpp>
#include <cmath>
#include <locale>
#include <ostream>
#include <sstream>
#include <string>
#include <type_traits>
#include <vector>

#include "ovra/optionerror.h"
#include "ovra/vectoropt.h"

namespace ovra {

// Writes each name followed by one blank (a and b give "a b "); an empty list writes nothing.
// Used for the messages of list-of-names options.
std::ostream& operator<<(std::ostream& os, const std::vector<std::string>& names);

namespace detail {

// The type of one bound or default: T itself, or the element type of a list option.
template <class T>
struct OptionBound {
    using type = T;
    static constexpr bool isList = false;
};
template <class X, class A>
struct OptionBound<VectorOpt<X, A>> {
    using type = X;
    static constexpr bool isList = true;
};

// Display text of a default or a bound: classic locale, default flags, 7 significant digits
// for float (1.05, 0.6666667, 1e-05), a char as the character, a bool as 1 or 0.
template <class X>
std::string displayText(const X& value) {
    std::ostringstream os;
    os.imbue(std::locale::classic());
    if constexpr (std::is_same_v<X, float>) os.precision(7);
    os << value;
    return os.str();
}

// The order of the bound tests; chars compare as signed 8-bit codes.
template <class X>
bool lessThan(const X& a, const X& b) {
    if constexpr (std::is_same_v<X, char>)
        return static_cast<signed char>(a) < static_cast<signed char>(b);
    else
        return a < b;
}
template <class X>
bool greaterThan(const X& a, const X& b) {
    if constexpr (std::is_same_v<X, char>)
        return static_cast<signed char>(a) > static_cast<signed char>(b);
    else
        return a > b;
}

// The float components of a bound or value (none for other types).
inline std::vector<float> floatComponents(const float& x) {
    return {x};
}
template <int N>
std::vector<float> floatComponents(const TinyVecOpt<float, N>& x) {
    return std::vector<float>(x.begin(), x.end());
}
template <class X>
std::vector<float> floatComponents(const X&) {
    return {};
}

// Significant digits of the numbers of a bound message: 6, or as many more (up to 9, which
// tell every two floats apart) as make each float of the value that differs from the bound's
// read differently, so that 1.0000001 against the maximum 1 is not written as 1 against 1.
template <class X>
int boundMessagePrecision(const X& value, const X& bound) {
    const std::vector<float> v = floatComponents(value), b = floatComponents(bound);
    int precision = 6;
    for (std::size_t i = 0; i < v.size() && i < b.size(); ++i) {
        if (v[i] == b[i]) continue;
        for (;; ++precision) {
            std::ostringstream vs, bs;
            vs.precision(precision);
            bs.precision(precision);
            vs << v[i];
            bs << b[i];
            if (precision >= 9 || vs.str() != bs.str()) break;
        }
    }
    return precision;
}

// Bound message built in a default stream: prefix + value + middle + bound, numbers with 6
// significant digits unless a float value and its bound would then read the same.
template <class X>
std::string boundMessage(const char* prefix, const X& value, const char* middle, const X& bound) {
    std::ostringstream os;
    os.precision(boundMessagePrecision(value, bound));
    os << prefix << value << middle << bound;
    return os.str();
}

// True for value types whose parsed values must be finite numbers.
template <class T>
inline constexpr bool isFloatValue = std::is_same_v<T, float> || std::is_same_v<T, double>;

}  // namespace detail

// An option value of type T bound to a program variable. The option library owns it once it
// is added to an option group.
template <class T, class charT = char>
class TypedOption : public boost::program_options::typed_value<T, charT>, public NamedRefusal {
public:
    using Base = boost::program_options::typed_value<T, charT>;
    // T for plain options, the element type for list options.
    using BoundType = typename detail::OptionBound<T>::type;

    // variable: where notify stores the final value; may be null (the value then lives only
    // in the variables map).
    explicit TypedOption(T* variable) : Base(variable) {}
    ~TypedOption() override {}

    // Inclusive lower bound with its display text; the last call wins. Returns this.
    TypedOption* minValue(const BoundType& v) {
        m_min = v;
        m_min_text = detail::displayText(v);
        return this;
    }
    // Inclusive upper bound with its display text; the last call wins. Returns this.
    TypedOption* maxValue(const BoundType& v) {
        m_max = v;
        m_max_text = detail::displayText(v);
        return this;
    }
    // Default with its display text, also registered with the option library (for a list
    // option the library's default is the list holding v alone). Returns this.
    TypedOption* defaultValue(const BoundType& v) {
        m_default = v;
        m_default_text = detail::displayText(v);
        if constexpr (detail::OptionBound<T>::isList)
            Base::default_value(T(v, 1), m_default_text);
        else
            Base::default_value(v, m_default_text);
        return this;
    }

    // Copies of the bounds; only valid when the bound is set (boost::bad_any_cast otherwise).
    BoundType minValue() const { return boost::any_cast<BoundType>(m_min); }
    BoundType maxValue() const { return boost::any_cast<BoundType>(m_max); }

    // Parameter text of the help line: " (Default: d)" when a default with a non-empty text
    // is set, then " (Min: a, Max: b)", " (Min: a)" or " (Max: b)" as far as bounds are set;
    // empty when nothing is set.
    std::string name() const override {
        std::string text;
        if (!m_default.empty() && !m_default_text.empty())
            text += " (Default: " + m_default_text + ")";
        if (!m_min.empty() && !m_max.empty())
            text += " (Min: " + m_min_text + ", Max: " + m_max_text + ")";
        else if (!m_min.empty())
            text += " (Min: " + m_min_text + ")";
        else if (!m_max.empty())
            text += " (Max: " + m_max_text + ")";
        return text;
    }

    // Converts the text of one occurrence (the library's conversion, or that of the composite
    // types). A refused text raises InvalidOptionValue naming the text as given; float values
    // must be finite. Other library errors (a repeated occurrence) pass unchanged.
    void xparse(boost::any& store,
                const std::vector<std::basic_string<charT>>& tokens) const override {
        namespace po = boost::program_options;
        try {
            Base::xparse(store, tokens);
        } catch (const InvalidOptionValue&) {
            throw;
        } catch (const po::validation_error& e) {
            if (e.kind() != po::validation_error::invalid_option_value &&
                e.kind() != po::validation_error::invalid_bool_value)
                throw;
            throw InvalidOptionValue(tokens.empty() ? std::string() : tokens.front());
        }
        if constexpr (detail::isFloatValue<T>) {
            if (!std::isfinite(boost::any_cast<T>(store))) {
                store = boost::any();
                throw InvalidOptionValue(tokens.empty() ? std::string() : tokens.front());
            }
        }
    }

    // Stores the final value into the variable, then tests the bounds (minimum first) and
    // raises OptionCheckError "value v less than min value m" or "value v greater than max
    // value M" (numbers with 6 significant digits, more when a float and its bound would
    // otherwise read the same). A list is tested by its smallest and largest element
    // ("VectorOpt<value> ..."), then element by element, so no element outside the bounds
    // gets through; an empty list (an empty value or separators only), which no reader could
    // use, raises OptionCheckError "VectorOpt[] has zero elements". Each text starts with
    // "Option --name: " once the command line has named the option (NamedRefusal).
    void notify(const boost::any& store) const override {
        Base::notify(store);
        const T& value = boost::any_cast<const T&>(store);
        if constexpr (detail::OptionBound<T>::isList)
            checkList(value);
        else
            checkValue(value);
    }

private:
    void checkValue(const T& v) const {
        if (!m_min.empty()) {
            BoundType m = minValue();
            if (detail::lessThan(v, m))
                throw OptionCheckError(
                    refusal(detail::boundMessage("value ", v, " less than min value ", m)));
        }
        if (!m_max.empty()) {
            BoundType M = maxValue();
            if (detail::greaterThan(v, M))
                throw OptionCheckError(
                    refusal(detail::boundMessage("value ", v, " greater than max value ", M)));
        }
    }

    void checkList(const T& list) const {
        if (list.empty()) throw OptionCheckError(refusal("VectorOpt[] has zero elements"));
        static const char* prefix = "VectorOpt<value> ";
        if (!m_min.empty()) {
            BoundType m = minValue();
            const BoundType* smallest = &list[0];
            for (const BoundType& e : list)
                if (detail::lessThan(e, *smallest)) smallest = &e;
            if (detail::lessThan(*smallest, m))
                throw OptionCheckError(
                    refusal(detail::boundMessage(prefix, *smallest, " less than min value ", m)));
            for (const BoundType& e : list)
                if (detail::lessThan(e, m))
                    throw OptionCheckError(
                        refusal(detail::boundMessage(prefix, e, " less than min value ", m)));
        }
        if (!m_max.empty()) {
            BoundType M = maxValue();
            const BoundType* largest = &list[0];
            for (const BoundType& e : list)
                if (detail::lessThan(*largest, e)) largest = &e;
            if (detail::greaterThan(*largest, M))
                throw OptionCheckError(
                    refusal(detail::boundMessage(prefix, *largest, " greater than max value ", M)));
            for (const BoundType& e : list)
                if (detail::greaterThan(e, M))
                    throw OptionCheckError(
                        refusal(detail::boundMessage(prefix, e, " greater than max value ", M)));
        }
    }

    boost::any m_min;
    boost::any m_max;
    boost::any m_default;
    std::string m_min_text;
    std::string m_max_text;
    std::string m_default_text;
};

// A new typed option bound to *variable, without default or bounds.
template <class T>
TypedOption<T, char>* option(T* variable) {
    return new TypedOption<T, char>(variable);
}

// A flag: a bool option with the default false (shown as 0). It takes one value like any
// other option (1/0, true/false, yes/no, on/off). Without argument it stores into no variable.
inline TypedOption<bool, char>* bool_option(bool* variable) {
    return (new TypedOption<bool, char>(variable))->defaultValue(false);
}
inline TypedOption<bool, char>* bool_option() {
    return bool_option(nullptr);
}

}  // namespace ovra

#endif
