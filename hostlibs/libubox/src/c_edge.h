// The library is C++ inside and C at its edge. Every function with C linkage
// whose body can throw (or runs a callback that might) goes through
// at_c_edge(): nothing may unwind into a C caller, who gets the function's
// documented failure value instead.
#pragma once

namespace ubox
{

template <class Result, class Body> Result at_c_edge(Result failure, Body &&body) noexcept
{
    try {
        return body();
    } catch (...) {
        return failure;
    }
}

template <class Body> void at_c_edge(Body &&body) noexcept
{
    try {
        body();
    } catch (...) {
    }
}

} // namespace ubox
