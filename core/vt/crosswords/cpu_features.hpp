// CPU features that the cell loops dispatch on, read once per process. The loops are built for
// the baseline target; the faster forms are compiled per function with a target attribute.
#pragma once

namespace kel::cpu {

#if defined(__x86_64__)
// 256-bit integer vectors: 4 cell words per instruction.
inline const bool kAvx2 = [] {
  __builtin_cpu_init();  // may run before the runtime's own initialiser
  return __builtin_cpu_supports("avx2") != 0;
}();
// 512-bit vectors with masks and the 16-bit compress: 8 cell words per instruction, packed.
inline const bool kAvx512Compress = [] {
  __builtin_cpu_init();
  return __builtin_cpu_supports("avx512f") != 0 && __builtin_cpu_supports("avx512bw") != 0 &&
         __builtin_cpu_supports("avx512vl") != 0 && __builtin_cpu_supports("avx512vbmi2") != 0;
}();
#else
inline constexpr bool kAvx2 = false;
inline constexpr bool kAvx512Compress = false;
#endif

}  // namespace kel::cpu
