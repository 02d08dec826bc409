// Hot loops that gain from wider vector units are vectorised and compiled
// several times, the variant picked at load time for the processor at hand.
// Only exact integer arithmetic (and doubles holding exact integers) goes
// through such loops, so every variant gives the same result. Sanitizer builds
// keep one variant: the load-time choosers run before their runtimes are ready.
#pragma once

//
// VELMORA_EXACT_FMA_CLONES is the same for loops whose every product and sum
// of doubles is an integer below 2^53: each is exact, so a fused multiply-add
// gives the same double as the product and the sum apart, and such loops may
// contract them.
#if defined(__x86_64__) && defined(__GNUC__) && !defined(__clang__) && !defined(__SANITIZE_ADDRESS__) && \
    !defined(__SANITIZE_THREAD__) && !defined(_WIN32)
#define VELMORA_VECTOR_CLONES \
  __attribute__((target_clones("arch=x86-64-v4", "arch=x86-64-v3", "default"), optimize("O3")))
#define VELMORA_EXACT_FMA_CLONES                                                               \
  __attribute__((target_clones("arch=x86-64-v4", "arch=x86-64-v3", "default"), optimize("O3"), \
                 optimize("fp-contract=fast")))
#elif defined(__GNUC__) && !defined(__clang__)
#define VELMORA_VECTOR_CLONES __attribute__((optimize("O3")))
#define VELMORA_EXACT_FMA_CLONES __attribute__((optimize("O3")))
#else
#define VELMORA_VECTOR_CLONES
#define VELMORA_EXACT_FMA_CLONES
#endif
