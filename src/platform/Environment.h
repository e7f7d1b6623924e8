// The process environment as the core sees it: one variable, or every entry to hand to a child.
// One real implementation over the system's environment; tests use a map of their own.
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace tovalis {

class Environment {
  public:
    virtual ~Environment() = default;
    // The value of the variable named exactly `name`; nullopt when it is not set (an empty
    // value is a set one). A name holding '=' or a NUL is never set.
    virtual std::optional<std::string> Get(const std::string& name) = 0;
    // Every entry as "NAME=value", in the order the environment keeps them: what a child
    // started now would inherit.
    virtual std::vector<std::string> Entries() = 0;
};

// The value of the variable `name`; empty when it is not set.
inline std::string EnvText(Environment& environment, const std::string& name) {
    return environment.Get(name).value_or(std::string());
}

// The environment of this process, read at each call (a variable set meanwhile is seen).
Environment& RealEnvironment();

}  // namespace tovalis
