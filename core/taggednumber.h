#pragma once

#include <QtGlobal>

// The VARTYPE tags that the data file stores in front of the last index. Only these three occur.
enum VarType : quint16 {
    VT_EMPTY = 0,
    VT_I2 = 2,
    VT_I4 = 3,
};

// A number that remembers how it is stored: the tag survives a load and a save unchanged, and only
// arithmetic changes it, exactly as the file's original writer did.
class TaggedNumber {
public:
    constexpr TaggedNumber() = default;
    // The value is taken as given; for VT_I2 it must fit 16 bits, for VT_EMPTY it must be 0.
    static constexpr TaggedNumber fromParts(VarType tag, qint32 value) { return TaggedNumber(tag, value); }

    constexpr VarType tag() const { return m_tag; }

    constexpr qint32 toInt32() const { return m_value; }

    void increment();
    void decrement();

    friend constexpr bool operator==(const TaggedNumber&, const TaggedNumber&) = default;

private:
    constexpr TaggedNumber(VarType tag, qint32 value) : m_tag(tag), m_value(value) {}

    VarType m_tag = VT_EMPTY;
    qint32 m_value = 0;
};
