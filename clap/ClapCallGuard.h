#pragma once

#include <type_traits>
#include <utility>

namespace clap
{
/**
    Runs the body of a function the host called through the C ABI. An exception must never
    travel back into the host (a C caller cannot unwind it; the host would be torn down with
    the plug-in), so whatever escapes the body becomes the call's failure answer: false, null,
    an error status, or nothing for a call without an answer.
*/
template <typename Body>
auto guardedCall (std::invoke_result_t<Body> onFailure, Body&& body) noexcept -> std::invoke_result_t<Body>
{
    try
    {
        return std::forward<Body> (body)();
    }
    catch (...)
    {
        return onFailure;
    }
}

template <typename Body>
void guardedCall (Body&& body) noexcept
{
    try
    {
        std::forward<Body> (body)();
    }
    catch (...)
    {
    }
}
} // namespace clap
