#pragma once

// Brackets a region of code compiled for AVX2 and FMA while the rest of the program keeps the
// baseline instruction set; callers pick the region's functions at run time after checking
// the processor. GCC takes a target pragma for the region; clang ignores that pragma and needs
// the target attribute applied to every function inside instead.
#if defined(__clang__)
 #define KW7_BEGIN_AVX2_REGION _Pragma ("clang attribute push (__attribute__ ((target (\"avx2,fma\"))), apply_to = function)")
 #define KW7_END_AVX2_REGION _Pragma ("clang attribute pop")
#elif defined(__GNUC__)
 #define KW7_BEGIN_AVX2_REGION _Pragma ("GCC push_options") _Pragma ("GCC target (\"avx2,fma\")")
 #define KW7_END_AVX2_REGION _Pragma ("GCC pop_options")
#endif
