#include "platform/Environment.h"

#include <cstdlib>

extern char** environ;

namespace tovalis {

namespace {

class ProcessEnvironment final : public Environment {
  public:
    std::optional<std::string> Get(const std::string& name) override {
        if (name.empty() || name.find('=') != std::string::npos ||
            name.find('\0') != std::string::npos)
            return std::nullopt;
        const char* value = std::getenv(name.c_str());
        if (!value)
            return std::nullopt;
        return std::string(value);
    }

    std::vector<std::string> Entries() override {
        std::vector<std::string> entries;
        for (char** entry = environ; entry && *entry; ++entry)
            entries.emplace_back(*entry);
        return entries;
    }
};

}  // namespace

Environment& RealEnvironment() {
    static ProcessEnvironment environment;
    return environment;
}

}  // namespace tovalis
