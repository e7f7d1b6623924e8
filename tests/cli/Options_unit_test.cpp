// The options' table against what is written from it by hand: the help the binary prints, the
// manual page's OPTIONS section and the bash completion. Each option of the table is in each,
// with the same value text, and none of them has an option the table lacks.
#include <cstdio>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "cli/Options.h"
#include "cli/Output.h"

namespace tovalis::cli {
namespace {

// Reads the file in binary, without newline changes. A file that cannot be opened yields an empty
// string, and the callers' later finds and ASSERTs then fail.
std::string ReadAll(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// Runs the built binary with --help and collects all of its standard output. If popen fails, the
// empty result makes the caller's ASSERT on "Options:" fail.
std::string Help() {
    std::string out;
    FILE* pipe = ::popen(TOVALIS_CLI_PATH " --help", "r");
    if (pipe == nullptr)
        return out;
    char buffer[4096];
    std::size_t n = 0;
    while ((n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0)
        out.append(buffer, n);
    ::pclose(pipe);
    return out;
}

// The next search starts after the inserted text, so a replacement that contains `from` is not
// matched again. For example, "a\\-b\\-c" with "\\-" replaced by "-" becomes "a-b-c".
void ReplaceAll(std::string& text, std::string_view from, std::string_view to) {
    for (std::size_t at = text.find(from); at != std::string::npos;
         at = text.find(from, at + to.size()))
        text.replace(at, from.size(), to);
}

// The words of a text split at spaces, commas and '=' ("--run=KEY" gives "--run").
std::set<std::string> Words(const std::string& text) {
    std::set<std::string> words;
    std::string word;
    // The appended space flushes the last word. Newlines and tabs also split words.
    for (char c : text + ' ') {
        if (c == ' ' || c == ',' || c == '=' || c == '\n' || c == '\t') {
            if (!word.empty())
                words.insert(word);
            word.clear();
        } else {
            word += c;
        }
    }
    return words;
}

// Keeps words of two or more characters that start with '-' but not with "->". From {"--jobs",
// "N", "-", "->"} it keeps only "--jobs".
std::set<std::string> OptionWords(const std::set<std::string>& words) {
    std::set<std::string> options;
    for (const std::string& word : words) {
        if (word.size() > 1 && word[0] == '-' && word[1] != '>')
            options.insert(word);
    }
    return options;
}

// The manual page's OPTIONS section: each item's heading, as it reads ("--jobs N").
std::vector<std::string> ManualHeadings() {
    const std::string page = ReadAll(TOVALIS_SOURCE_DIR "/docs/tovalis-cli.1");
    // The section runs from its own heading to the next .SH line, or to the end of the page if
    // none follows.
    const std::size_t start = page.find("\n.SH OPTIONS\n");
    const std::size_t end = page.find("\n.SH ", start + 1);
    std::istringstream section(page.substr(start, end - start));
    std::vector<std::string> headings;
    std::string line;
    bool next = false;
    // Takes only the line right after each ".TP", which is the item's heading. `next` is updated
    // after the check, so it refers to the previous line.
    while (std::getline(section, line)) {
        if (next) {
            for (const char* macro : {".BR ", ".BI ", ".B ", ".I "}) {
                if (line.rfind(macro, 0) == 0)
                    line.erase(0, std::string_view(macro).size());
            }
            // Example: `.BI \-\-jobs " N"` loses its macro, its quotes and its escapes and reads
            // `--jobs  N`, which Words turns into {"--jobs", "N"}.
            for (const char* font : {"\\fI", "\\fR", "\\fB", "\""})
                ReplaceAll(line, font, "");
            ReplaceAll(line, "\\-", "-");
            headings.push_back(line);
        }
        next = line == ".TP";
    }
    return headings;
}

// The completion's option words, and the values it offers after an option ("--format)").
struct Completion {
    std::set<std::string> options;
    std::string text;
    // Finds the case label "name)" and then the first -W "..." list after it. An option without
    // such a label gives an empty set.
    std::set<std::string> ValuesAfter(const std::string& name) const {
        const std::size_t at = text.find(name + ")");
        if (at == std::string::npos)
            return {};
        const std::size_t open = text.find("-W \"", at);
        const std::size_t close = text.find('"', open + 4);
        return Words(text.substr(open + 4, close - open - 4));
    }
};
Completion ReadCompletion() {
    Completion completion;
    completion.text = ReadAll(TOVALIS_SOURCE_DIR "/src/cli/tovalis-cli.bash");
    // The option list is the -W list after the test for a current word starting with '-'.
    const std::size_t at = completion.text.find("\"$cur\" == -*");
    const std::size_t open = completion.text.find("-W \"", at);
    const std::size_t close = completion.text.find('"', open + 4);
    completion.options = Words(completion.text.substr(open + 4, close - open - 4));
    return completion;
}

// "text|json" gives {"text", "json"}. "a|" gives {"a"} because the loop ends on the empty
// remainder, while "a||b" gives {"a", "", "b"}, and an empty list gives an empty set.
std::set<std::string> Split(std::string_view list, char separator) {
    std::set<std::string> parts;
    while (!list.empty()) {
        const std::size_t at = list.find(separator);
        parts.emplace(list.substr(0, at));
        list = at == std::string_view::npos ? std::string_view() : list.substr(at + 1);
    }
    return parts;
}

TEST(OptionTable, HelpManualPageAndCompletionAgree) {
    const std::string help = Help();
    ASSERT_NE(help.find("Options:"), std::string::npos) << help;
    const std::vector<std::string> headings = ManualHeadings();
    ASSERT_FALSE(headings.empty());
    const Completion completion = ReadCompletion();
    ASSERT_FALSE(completion.options.empty());

    std::set<std::string> tableNames;
    for (const OptionDef& option : OptionTable()) {
        // Positional entries have no names, so they are left out of every check.
        if (option.kind == OptionKind::Positional)
            continue;
        const std::vector<std::string> names = OptionNames(option);
        tableNames.insert(names.begin(), names.end());
        SCOPED_TRACE(std::string(option.names));
        // The help: the names as the table gives them, and the value text.
        EXPECT_NE(help.find(std::string(option.names)), std::string::npos) << help;
        EXPECT_NE(help.find(std::string(option.valueText)), std::string::npos) << help;
        // The manual page: one heading with every name and the value text.
        int found = 0;
        for (const std::string& heading : headings) {
            const std::set<std::string> words = Words(heading);
            bool all = true;
            for (const std::string& name : names)
                all = all && words.count(name) > 0;
            if (all) {
                ++found;
                EXPECT_NE(heading.find(std::string(option.valueText)), std::string::npos)
                    << heading;
            }
        }
        EXPECT_EQ(found, 1) << "headings naming the option in the manual page";
        // The completion: every name; a key joined with '=' as "--name="; the closed set.
        for (const std::string& name : names)
            EXPECT_EQ(completion.options.count(name), 1u) << name;
        if (option.kind == OptionKind::Flag && !option.valueText.empty()) {
            // Only the last name is checked for the '=' form.
            EXPECT_NE(completion.text.find(names.back() + "="), std::string::npos);
        }
        if (!option.choices.empty()) {
            // The completion's values after the last name must equal the table's '|'-separated
            // choices exactly.
            EXPECT_EQ(completion.ValuesAfter(names.back()), Split(option.choices, '|'));
        }
    }
    // The README's command line section names every long option.
    const std::string readme = ReadAll(TOVALIS_SOURCE_DIR "/README.md");
    const std::size_t section = readme.find("\n## Command line\n");
    ASSERT_NE(section, std::string::npos);
    // The section ends at the next level-two heading. "\n## " does not match "\n### ", so
    // subsections stay inside.
    const std::string commandLine =
        readme.substr(section, readme.find("\n## ", section + 1) - section);
    for (const std::string& name : tableNames) {
        // Only long names are looked for in the README.
        if (name.rfind("--", 0) == 0) {
            EXPECT_NE(commandLine.find(name), std::string::npos) << name << " in README.md";
        }
    }
    // Nothing beyond the table.
    std::set<std::string> manualNames;
    // Checks the reverse direction: every option-like word in the headings and in the completion
    // must come from the table, so the set comparisons also catch extra options.
    for (const std::string& heading : headings) {
        for (const std::string& word : OptionWords(Words(heading)))
            manualNames.insert(word);
    }
    EXPECT_EQ(manualNames, tableNames);
    EXPECT_EQ(OptionWords(completion.options), tableNames);
}

// --format's closed set is the printers' names.
TEST(OptionTable, FormatsAreThePrinters) {
    std::set<std::string> printers;
    // Each printer name must map back to its own format, and an unknown name such as "xml" gives
    // no format.
    for (const OutputFormatName& one : kOutputFormats) {
        printers.emplace(one.name);
        EXPECT_EQ(OutputFormatNamed(one.name), one.format);
    }
    EXPECT_EQ(OutputFormatNamed("xml"), std::nullopt);
    for (const OptionDef& option : OptionTable()) {
        if (option.names == "--format") {
            EXPECT_EQ(Split(option.choices, '|'), printers);
        }
    }
}

// The manifest command's table against its help, the manual page's MANIFEST OPTIONS section,
// the completion's manifest function and the README's manifest section.
TEST(ManifestOptionTable, HelpManualPageAndCompletionAgree) {
    std::string help;
    if (FILE* pipe = ::popen(TOVALIS_CLI_PATH " manifest --help", "r")) {
        char buffer[4096];
        std::size_t n = 0;
        while ((n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0)
            help.append(buffer, n);
        ::pclose(pipe);
    }
    ASSERT_NE(help.find("Options:"), std::string::npos) << help;
    const std::string page = ReadAll(TOVALIS_SOURCE_DIR "/docs/tovalis-cli.1");
    const std::size_t start = page.find("\n.SH MANIFEST OPTIONS\n");
    ASSERT_NE(start, std::string::npos);
    std::istringstream section(page.substr(start, page.find("\n.SH ", start + 1) - start));
    std::vector<std::string> headings;
    std::string line;
    // Same heading rule as ManualHeadings: `next` is set after the body, so only the line after
    // ".TP" is read.
    for (bool next = false; std::getline(section, line); next = line == ".TP") {
        if (!next)
            continue;
        for (const char* macro : {".BR ", ".BI ", ".B "}) {
            if (line.rfind(macro, 0) == 0)
                line.erase(0, std::string_view(macro).size());
        }
        for (const char* font : {"\\fI", "\\fR", "\\fB", "\""})
            ReplaceAll(line, font, "");
        ReplaceAll(line, "\\-", "-");
        headings.push_back(line);
    }
    const std::string completion = ReadAll(TOVALIS_SOURCE_DIR "/src/cli/tovalis-cli.bash");
    const std::size_t function = completion.find("_tovalis_cli_manifest() {");
    ASSERT_NE(function, std::string::npos);
    // The completed words are the -W list after the first "== -*" test inside the manifest
    // function.
    const std::size_t open = completion.find("-W \"", completion.find("== -*", function));
    const std::set<std::string> completed =
        Words(completion.substr(open + 4, completion.find('"', open + 4) - open - 4));
    const std::string readme = ReadAll(TOVALIS_SOURCE_DIR "/README.md");
    const std::size_t readmeAt = readme.find("\n### Manifests for the Windows Package Manager\n");
    ASSERT_NE(readmeAt, std::string::npos);
    // Runs from the manifest heading to the next level-two heading, so any level-three sections
    // after it are included.
    const std::string readmeSection =
        readme.substr(readmeAt, readme.find("\n## ", readmeAt + 1) - readmeAt);

    std::set<std::string> tableNames;
    for (const OptionDef& option : ManifestOptionTable()) {
        if (option.kind == OptionKind::Positional)
            continue;
        SCOPED_TRACE(std::string(option.names));
        const std::vector<std::string> names = OptionNames(option);
        tableNames.insert(names.begin(), names.end());
        EXPECT_NE(help.find(std::string(option.names)), std::string::npos) << help;
        EXPECT_NE(help.find(std::string(option.valueText)), std::string::npos) << help;
        int found = 0;
        for (const std::string& heading : headings) {
            const std::set<std::string> words = Words(heading);
            bool all = true;
            for (const std::string& name : names)
                all = all && words.count(name) > 0;
            if (all) {
                ++found;
                EXPECT_NE(heading.find(std::string(option.valueText)), std::string::npos)
                    << heading;
            }
        }
        EXPECT_EQ(found, 1) << "headings naming the option in the manual page";
        for (const std::string& name : names) {
            EXPECT_EQ(completed.count(name), 1u) << name;
            // Short names and --help are not required in the README's manifest section.
            if (name.rfind("--", 0) == 0 && name != "--help") {
                EXPECT_NE(readmeSection.find(name), std::string::npos) << name << " in README";
            }
        }
    }
    std::set<std::string> manualNames;
    for (const std::string& heading : headings) {
        for (const std::string& word : OptionWords(Words(heading)))
            manualNames.insert(word);
    }
    EXPECT_EQ(manualNames, tableNames);
    EXPECT_EQ(OptionWords(completed), tableNames);
}

}  // namespace
}  // namespace tovalis::cli
