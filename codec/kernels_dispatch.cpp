// The choice of a kernel set at run time: the sets this processor can run, and the one the
// codec streams use.
#include <cstdio>
#include <cstdlib>
#include <iterator>
#include <string_view>

#include "codec/kernels_shared.h"

namespace mime64 {
namespace {

// Every name MIME64_KERNELS knows, whether or not this build or processor has the set.
constexpr std::string_view kKernelNames[] = {"scalar", "avx2", "avx512", "neon"};

const Base64Kernels*& InUse() {
  // Chosen once, so that a name that cannot be used is said once a process.
  static const Base64Kernels* kernels = [] {
    const KernelsChoice choice = ChooseKernels(std::getenv("MIME64_KERNELS"), RunnableKernels());
    if (!choice.complaint.empty()) (void)std::fprintf(stderr, "%s\n", choice.complaint.c_str());
    return choice.kernels;
  }();
  return kernels;
}

}  // namespace

const Base64Kernels& ScalarKernels() { return kScalarSet; }

const Base64Kernels* Avx2Kernels() {
#ifdef MIME64_HAVE_X86_KERNELS
  // The processor's features may not be known yet when this runs before main.
  __builtin_cpu_init();
  if (__builtin_cpu_supports("avx2")) return &kAvx2Set;
#endif
  return nullptr;
}

const Base64Kernels* Avx512Kernels() {
#ifdef MIME64_HAVE_X86_KERNELS
  __builtin_cpu_init();
  if (__builtin_cpu_supports("avx2") && __builtin_cpu_supports("avx512f") &&
      __builtin_cpu_supports("avx512bw") && __builtin_cpu_supports("avx512vbmi") &&
      __builtin_cpu_supports("avx512vbmi2")) {
    return &kAvx512Set;
  }
#endif
  return nullptr;
}

const Base64Kernels* NeonKernels() {
#ifdef MIME64_HAVE_NEON_KERNELS
  return &kNeonSet;
#else
  return nullptr;
#endif
}

std::vector<const Base64Kernels*> RunnableKernels() {
  std::vector<const Base64Kernels*> kernels{&ScalarKernels()};
  for (const Base64Kernels* vector : {Avx2Kernels(), Avx512Kernels(), NeonKernels()}) {
    if (vector != nullptr) kernels.push_back(vector);
  }
  return kernels;
}

KernelsChoice ChooseKernels(const char* wanted, std::span<const Base64Kernels* const> runnable) {
  const Base64Kernels* fastest = runnable.back();
  if (wanted == nullptr || *wanted == '\0') return {fastest, {}};
  for (const Base64Kernels* kernels : runnable) {
    if (std::string_view(kernels->name) == wanted) return {kernels, {}};
  }
  bool known = false;
  std::string names;  // "scalar, avx2, avx512 or neon"
  for (size_t i = 0; i < std::size(kKernelNames); ++i) {
    known = known || kKernelNames[i] == wanted;
    if (i > 0) names += i + 1 == std::size(kKernelNames) ? " or " : ", ";
    names += kKernelNames[i];
  }
  const std::string why =
      known ? "these kernels cannot run here" : "no such kernels (" + names + ")";
  return {fastest, std::string("mime64: MIME64_KERNELS=") + wanted + ": " + why + "; using " +
                       fastest->name};
}

const Base64Kernels& CodecKernels() { return *InUse(); }

void UseCodecKernels(const Base64Kernels& kernels) { InUse() = &kernels; }

}  // namespace mime64
