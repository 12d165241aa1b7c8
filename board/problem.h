// How the board says a step failed (README "How the board's code says a
// step failed" gives the rule): a Problem (nothing, or the one line
// that says what went wrong) for steps that give nothing back, a Result<T>
// (a value, or that line) for steps that do.
#pragma once

#include <optional>
#include <string>
#include <utility>
#include <variant>

namespace kelmo {

// nullopt when all went well.
using Problem = std::optional<std::string>;

// What a failed step says; a Result<T> is made from one.
struct Failed {
    std::string message;
};

template <typename T>
class [[nodiscard]] Result {
public:
    Result(T value) : held_(std::in_place_index<0>, std::move(value)) {}
    Result(Failed failed) : held_(std::in_place_index<1>, std::move(failed.message)) {}

    bool ok() const noexcept { return held_.index() == 0; }
    explicit operator bool() const noexcept { return ok(); }

    T &operator*() & { return std::get<0>(held_); }
    const T &operator*() const & { return std::get<0>(held_); }
    T &&operator*() && { return std::get<0>(std::move(held_)); }
    T *operator->() { return &std::get<0>(held_); }
    const T *operator->() const { return &std::get<0>(held_); }

    // The message of a failed step.
    const std::string &problem() const { return std::get<1>(held_); }

    friend bool operator==(const Result &, const Result &) = default;

private:
    std::variant<T, std::string> held_;
};

}  // namespace kelmo
