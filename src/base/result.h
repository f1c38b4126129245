// Results and errors shared by every module.
//
// Fallible operations return tl::expected. Modules whose failures are one plain
// Russian text (the database, local files, start-up) use `Result<T>`; modules with
// richer failures (the disk service client) define their own error type.
#pragma once

#include <string>
#include <type_traits>
#include <utility>

#include <tl/expected.hpp>

namespace ostrel {

// A failure that reaches the user as one plain text.
struct Error {
  std::string text;
  // A stable name for the few failures a caller acts on rather than shows ("safe_closed");
  // empty for the rest.
  std::string code{};
  bool operator==(const Error&) const = default;
};

template <class T>
using Result = tl::expected<T, Error>;

inline tl::unexpected<Error> fail(std::string text) {
  return tl::unexpected(Error{std::move(text)});
}

}  // namespace ostrel

namespace ostrel::detail {
template <class T, class E>
T take_value(tl::expected<T, E>& result) {
  if constexpr (!std::is_void_v<T>) return std::move(result).value();
}
}  // namespace ostrel::detail

// TRY(expr) yields the value of a tl::expected, or returns its error from the
// enclosing function (which must return a tl::expected with a compatible error).
#define TRY(...)                                                             \
  ({                                                                         \
    auto&& try_result_ = (__VA_ARGS__);                                      \
    if (!try_result_) return tl::unexpected(std::move(try_result_).error()); \
    ::ostrel::detail::take_value(try_result_);                               \
  })
