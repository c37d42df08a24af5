#pragma once
#include <functional>

// A two-way binding to a value the caller owns: components read it when they
// draw and write it on a click; they never keep a copy.
template <typename T>
struct QORBinding {
    std::function<T()> get;
    std::function<void(const T&)> set;

    T value() const { return get ? get() : T{}; }
    void write(const T& v) const
    {
        if (set)
            set(v);
    }
};
