// Owning pointers for handles of C libraries, each freed by its library's own function:
//   CHandle<EVP_PKEY, EVP_PKEY_free> key(EVP_PKEY_new());
// No library header here: each user names the type and the function it already includes.
#pragma once

#include <memory>

namespace ostrel {

template <auto Release>
struct ReleaseWith {
  template <class T>
  void operator()(T* handle) const noexcept {
    Release(handle);
  }
};

template <class T, auto Release>
using CHandle = std::unique_ptr<T, ReleaseWith<Release>>;

}  // namespace ostrel
