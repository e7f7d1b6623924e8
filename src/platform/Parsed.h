// What a parser of untrusted bytes gives back: the value, or what failed and where. The
// failure is a value (never an exception past the parser, no global error state); callers
// that only need to know whether it worked use it as they would a std::optional.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>
#include <utility>
#include <variant>

namespace tovalis {

struct ParseError {
    std::string_view what;     // a fixed text naming the part that failed, e.g. "PE signature"
    std::uint64_t offset = 0;  // file offset (or offset in the parsed bytes) where it failed

    friend bool operator==(const ParseError&, const ParseError&) = default;
};

template <typename T>
class Parsed {
  public:
    Parsed(T value) : m_result(std::in_place_index<0>, std::move(value)) {}
    Parsed(ParseError error) : m_result(std::in_place_index<1>, error) {}

    bool has_value() const { return m_result.index() == 0; }
    explicit operator bool() const { return has_value(); }

    T& operator*() & { return std::get<0>(m_result); }
    const T& operator*() const& { return std::get<0>(m_result); }
    T&& operator*() && { return std::get<0>(std::move(m_result)); }
    T* operator->() { return &std::get<0>(m_result); }
    const T* operator->() const { return &std::get<0>(m_result); }

    // What failed; valid only when there is no value.
    const ParseError& error() const { return std::get<1>(m_result); }

    // The value as an optional, for callers that keep only whether it worked.
    operator std::optional<T>() const& {
        return has_value() ? std::optional<T>(**this) : std::nullopt;
    }
    operator std::optional<T>() && {
        return has_value() ? std::optional<T>(std::move(**this)) : std::nullopt;
    }

  private:
    std::variant<T, ParseError> m_result;
};

}  // namespace tovalis
