#pragma once
// What GCC 12 gets wrong in C++20 coroutines, and the one way this code works
// around it; each place that does says "GCC 12: see gcc12_coroutines.hpp".
//
// 1. Temporaries of a co_await expression: a capturing lambda made inside one
//    is corrupted, and so is a parameter moved into it; a braced temporary is
//    destroyed twice. Such a value is made in a named local before the
//    co_await, and the awaitable is awaited from a local (co_await
//    std::move(local)).
// 2. Asio's coroutine frames: GCC 12 inlines their allocation (aligned_alloc)
//    and release (free) into some coroutines and takes them for a mismatched
//    new/delete pair, a known false positive. QUILLON_GCC12_FRAME_BEGIN and
//    QUILLON_GCC12_FRAME_END around such a coroutine silence it there only.

#if defined(__GNUC__) && !defined(__clang__)
#define QUILLON_GCC12_FRAME_BEGIN \
  _Pragma("GCC diagnostic push") _Pragma("GCC diagnostic ignored \"-Wmismatched-new-delete\"")
#define QUILLON_GCC12_FRAME_END _Pragma("GCC diagnostic pop")
#else
#define QUILLON_GCC12_FRAME_BEGIN
#define QUILLON_GCC12_FRAME_END
#endif
