// The messages between the launcher and the Wine runner, without Wine: a request and an answer
// survive the trip through their encoders and decoders, and every damaged message gives a
// status instead of a crash.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "launch/RunnerProtocol.h"

namespace tovalis {
namespace {

std::string Encode(const TovalisRunRequest& request) {
    // The first call, with no buffer and size 0, returns the size needed; the second fills a
    // buffer of that size and must return the same size.
    std::string bytes(TovalisEncodeRequest(&request, nullptr, 0), '\0');
    EXPECT_EQ(TovalisEncodeRequest(&request, bytes.data(), bytes.size()), bytes.size());
    return bytes;
}

std::string Encode(const TovalisRunAnswer& answer) {
    // Same two-call pattern as for a request: size first, then the bytes.
    std::string bytes(TovalisEncodeAnswer(&answer, nullptr, 0), '\0');
    EXPECT_EQ(TovalisEncodeAnswer(&answer, bytes.data(), bytes.size()), bytes.size());
    return bytes;
}

TovalisRunRequest Request(std::uint16_t show, const std::string& directory,
                          const std::string& command) {
    // An empty text may be a temporary: it points at a literal instead.
    return {show, directory.empty() ? "" : directory.data(), directory.size(),
            command.empty() ? "" : command.data(), command.size()};
}

TEST(RunnerRequest, SurvivesTheRoundTripWithAnyBytes) {
    struct Row {
        const char* what;
        std::uint16_t show;
        std::string directory;
        std::string command;
    };
    const std::vector<Row> rows = {
        {"plain", 5, "Z:\\srv\\pkg\\", "\"Z:\\srv\\pkg\\setup.exe\" /S"},
        {"no directory, show 0", 0, "", "\"setup.exe\" "},
        {"largest show state", 65535, "C:\\", "x"},
        {"empty command", 1, "C:\\", ""},
        {"line feeds, colons, equals signs and NULs inside", 10, std::string("a\nb:c=d\0e", 9),
         std::string("cmd=5:x\ncommand=1:y\n\0\n", 22)},
        {"UTF-8 beyond ASCII", 3, "Z:\\Программы\\", "\"Z:\\Программы\\установка.exe\" /ключ"},
        {"a long command line", 5, "C:\\", std::string(70000, 'a')},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.what);
        const std::string bytes = Encode(Request(row.show, row.directory, row.command));
        TovalisRunRequest decoded{};
        ASSERT_EQ(TovalisDecodeRequest(bytes.data(), bytes.size(), &decoded), TOVALIS_PROTOCOL_OK);
        EXPECT_EQ(decoded.show, row.show);
        // Built with the length, since a value may hold NULs.
        EXPECT_EQ(std::string(decoded.directory, decoded.directoryLength), row.directory);
        EXPECT_EQ(std::string(decoded.command, decoded.commandLength), row.command);
    }
}

TEST(RunnerRequest, HasTheDocumentedLayout) {
    const std::string command = "\"C:\\a b\\setup.exe\" /S";
    // Each field is name=length:value followed by a line feed. "show=1:5" has a 1-byte value,
    // "C:\a b\" is 7 bytes, and the command is 21 bytes.
    EXPECT_EQ(Encode(Request(5, "C:\\a b\\", command)),
              "tovalis-run 2\nshow=1:5\ndirectory=7:C:\\a b\\\ncommand=21:" + command + "\n");
}

TEST(RunnerRequest, EncodingStopsAtTheSizeTheRunnerReads) {
    const std::string fits(TOVALIS_RUNNER_MAX_REQUEST - 100, 'a');
    const TovalisRunRequest large = Request(5, "", fits);
    const std::size_t size = TovalisEncodeRequest(&large, nullptr, 0);
    // The encoded size exceeds the command by the header and the field names; with 100 bytes to
    // spare it still fits the limit.
    EXPECT_GT(size, fits.size());
    EXPECT_LE(size, TOVALIS_RUNNER_MAX_REQUEST);

    const std::string tooLong(TOVALIS_RUNNER_MAX_REQUEST, 'a');
    // Each half is MAX/2 + 1, so the two values together are MAX + 2, over the limit even though
    // neither is alone.
    const std::string half(TOVALIS_RUNNER_MAX_REQUEST / 2 + 1, 'b');
    const TovalisRunRequest refused[] = {
        Request(5, "", tooLong),
        Request(5, tooLong, ""),
        Request(5, half, half),
    };
    for (const auto& request : refused) {
        char out[64] = {};
        EXPECT_EQ(TovalisEncodeRequest(&request, nullptr, 0), 0u);
        EXPECT_EQ(TovalisEncodeRequest(&request, out, sizeof out), 0u);
        // out[0] still zero shows that a refused request writes nothing, not even a partial
        // header.
        EXPECT_EQ(out[0], 0) << "nothing is written";
    }
    // A length past any real size is refused before it is added up.
    TovalisRunRequest huge = Request(5, "", "x");
    // Added to the other sizes first, SIZE_MAX would wrap around to a small total.
    huge.commandLength = SIZE_MAX;
    EXPECT_EQ(TovalisEncodeRequest(&huge, nullptr, 0), 0u);
}

TEST(RunnerRequest, TooSmallABufferIsLeftAlone) {
    const std::string command = "\"C:\\setup.exe\" /S";
    const TovalisRunRequest request = Request(5, "C:\\", command);
    std::string out(10, '#');
    // Too small a buffer gets the needed size back, larger than the buffer, and its "#" bytes stay
    // untouched, so a caller can retry with that size.
    const std::size_t size = TovalisEncodeRequest(&request, out.data(), out.size());
    EXPECT_GT(size, out.size());
    EXPECT_EQ(out, std::string(10, '#'));
}

TEST(RunnerRequest, EveryDamagedRequestIsRefusedWithItsReason) {
    const std::string good = Encode(Request(5, "C:\\x\\", "\"C:\\x\\a.exe\" /S"));
    struct Row {
        const char* what;
        std::string bytes;
        TovalisProtocolStatus status;
    };
    const std::vector<Row> rows = {
        {"empty", "", TOVALIS_PROTOCOL_EMPTY},
        {"another first line", "tovalis-run 1\nshow=1:5\n", TOVALIS_PROTOCOL_BAD_HEADER},
        {"not a request", "MZ\x90\x00", TOVALIS_PROTOCOL_BAD_HEADER},
        {"the first line cut short", "tovalis-r", TOVALIS_PROTOCOL_SHORT},
        {"fields in another order", "tovalis-run 2\ndirectory=0:\nshow=1:5\ncommand=0:\n",
         TOVALIS_PROTOCOL_BAD_FIELD},
        {"a field missing", "tovalis-run 2\nshow=1:5\ndirectory=0:\n", TOVALIS_PROTOCOL_SHORT},
        {"a length that is not a number", "tovalis-run 2\nshow=x:5\n", TOVALIS_PROTOCOL_BAD_NUMBER},
        {"a negative length", "tovalis-run 2\nshow=-1:5\n", TOVALIS_PROTOCOL_BAD_NUMBER},
        {"a length with a leading zero", "tovalis-run 2\nshow=01:5\n", TOVALIS_PROTOCOL_BAD_NUMBER},
        {"no length", "tovalis-run 2\nshow=:5\n", TOVALIS_PROTOCOL_BAD_NUMBER},
        {"a length past the end", "tovalis-run 2\nshow=1:5\ndirectory=9:C:\\\n",
         TOVALIS_PROTOCOL_SHORT},
        {"a length past any request", "tovalis-run 2\nshow=99999999999999999999999:5\n",
         TOVALIS_PROTOCOL_BAD_NUMBER},
        {"a length of 2^64", "tovalis-run 2\nshow=18446744073709551616:5\n",
         TOVALIS_PROTOCOL_BAD_NUMBER},
        {"a length that wraps around", "tovalis-run 2\nshow=18446744073709551615:5\n",
         TOVALIS_PROTOCOL_BAD_NUMBER},
        {"a value without its line feed", "tovalis-run 2\nshow=1:5Xdirectory=0:\ncommand=0:\n",
         TOVALIS_PROTOCOL_BAD_FIELD},
        {"a show state past 65535", "tovalis-run 2\nshow=5:65536\ndirectory=0:\ncommand=0:\n",
         TOVALIS_PROTOCOL_BAD_NUMBER},
        {"a show state that is not a number",
         "tovalis-run 2\nshow=2:5a\ndirectory=0:\ncommand=0:\n", TOVALIS_PROTOCOL_BAD_NUMBER},
        {"an empty show state", "tovalis-run 2\nshow=0:\ndirectory=0:\ncommand=0:\n",
         TOVALIS_PROTOCOL_BAD_NUMBER},
        {"a second request after the first", good + good, TOVALIS_PROTOCOL_TRAILING},
        {"a line feed after the last field", good + "\n", TOVALIS_PROTOCOL_TRAILING},
        {"larger than the runner reads", good + std::string(TOVALIS_RUNNER_MAX_REQUEST, 'x'),
         TOVALIS_PROTOCOL_TOO_LARGE},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.what);
        TovalisRunRequest decoded{};
        // 77 marks the result as untouched; a decoder that wrote show before a later field failed
        // would change it.
        decoded.show = 77;
        EXPECT_EQ(TovalisDecodeRequest(row.bytes.data(), row.bytes.size(), &decoded), row.status);
        EXPECT_EQ(decoded.show, 77) << "a refused request leaves the result alone";
        EXPECT_STRNE(TovalisProtocolStatusText(row.status), "");
    }
    // Null bytes with size 0 and a null result give EMPTY.
    EXPECT_EQ(TovalisDecodeRequest(nullptr, 0, nullptr), TOVALIS_PROTOCOL_EMPTY);
}

// Every cut of a good request is refused as cut short, and never read past its end: each cut
// is decoded from a buffer of exactly its size.
TEST(RunnerRequest, EveryCutIsRefusedWithoutReadingPastIt) {
    // Show 513 needs three digits, and the command holds ":", "=" and a line feed, so cuts fall
    // inside field-like bytes.
    const std::string good = Encode(Request(513, "Z:\\d\\", "\"Z:\\d\\p.exe\" a:b=c\nd"));
    // Lengths run from 1 to one byte short of the whole request, since an empty request gives
    // EMPTY, not SHORT.
    for (std::size_t length = 1; length < good.size(); ++length) {
        SCOPED_TRACE(length);
        std::vector<char> cut(good.begin(), good.begin() + static_cast<std::ptrdiff_t>(length));
        TovalisRunRequest decoded{};
        EXPECT_EQ(TovalisDecodeRequest(cut.data(), cut.size(), &decoded), TOVALIS_PROTOCOL_SHORT);
    }
}

TEST(RunnerAnswer, EveryExitCodeKeepsAll32Bits) {
    // Values with the top bit set, and the largest one, must come back unchanged.
    for (std::uint32_t code : {0u, 1u, 255u, 256u, 1602u, 3010u, 0x7FFFFFFFu, 0x80000000u,
                               0xC0000005u, 0xFFFFFFFEu, 0xFFFFFFFFu}) {
        SCOPED_TRACE(code);
        // Fields in order: created, error, exit code.
        const TovalisRunAnswer answer{1, 0, code};
        const std::string bytes = Encode(answer);
        EXPECT_LE(bytes.size(), TOVALIS_RUNNER_MAX_ANSWER);
        TovalisRunAnswer decoded{};
        ASSERT_EQ(TovalisDecodeAnswer(bytes.data(), bytes.size(), &decoded), TOVALIS_PROTOCOL_OK);
        EXPECT_EQ(decoded.created, 1);
        EXPECT_EQ(decoded.error, 0u);
        EXPECT_EQ(decoded.exitCode, code);
    }
}

TEST(RunnerAnswer, AProcessNotCreatedCarriesItsWindowsError) {
    for (std::uint32_t error : {0u, 2u, 193u, 0xFFFFFFFFu}) {
        SCOPED_TRACE(error);
        const std::string bytes = Encode(TovalisRunAnswer{0, error, 0});
        // Starting from 1, 9, 9 shows that each field is written by the decoder.
        TovalisRunAnswer decoded{1, 9, 9};
        ASSERT_EQ(TovalisDecodeAnswer(bytes.data(), bytes.size(), &decoded), TOVALIS_PROTOCOL_OK);
        EXPECT_EQ(decoded.created, 0);
        EXPECT_EQ(decoded.error, error);
        EXPECT_EQ(decoded.exitCode, 0u);
    }
}

TEST(RunnerAnswer, HasTheDocumentedLayout) {
    // The answer has no lengths, only decimal values, and 4294967295 is the largest 32-bit exit
    // code.
    EXPECT_EQ(Encode(TovalisRunAnswer{1, 0, 4294967295u}),
              "tovalis-answer 2\ncreated=1\nerror=0\nexit=4294967295\n");
    EXPECT_EQ(Encode(TovalisRunAnswer{0, 2, 0}), "tovalis-answer 2\ncreated=0\nerror=2\nexit=0\n");
}

TEST(RunnerAnswer, EveryDamagedAnswerIsRefusedWithItsReason) {
    const std::string head = "tovalis-answer 2\n";
    const std::string good = head + "created=1\nerror=0\nexit=3010\n";
    struct Row {
        const char* what;
        std::string bytes;
        TovalisProtocolStatus status;
    };
    const std::vector<Row> rows = {
        {"empty", "", TOVALIS_PROTOCOL_EMPTY},
        {"the old layout", "created=1\nerror=0\nexit=0\n", TOVALIS_PROTOCOL_BAD_HEADER},
        {"Wine's own words", "wine: could not load kernel32.dll\n", TOVALIS_PROTOCOL_BAD_HEADER},
        {"a request instead", "tovalis-run 2\n", TOVALIS_PROTOCOL_BAD_HEADER},
        {"only the first line", head, TOVALIS_PROTOCOL_SHORT},
        {"no line feed at the end", head + "created=1\nerror=0\nexit=3010", TOVALIS_PROTOCOL_SHORT},
        {"carriage returns", head + "created=1\r\nerror=0\r\nexit=0\r\n",
         TOVALIS_PROTOCOL_BAD_NUMBER},
        {"created is 2", head + "created=2\nerror=0\nexit=0\n", TOVALIS_PROTOCOL_BAD_NUMBER},
        {"created is empty", head + "created=\nerror=0\nexit=0\n", TOVALIS_PROTOCOL_BAD_NUMBER},
        {"fields in another order", head + "created=1\nexit=0\nerror=0\n",
         TOVALIS_PROTOCOL_BAD_FIELD},
        {"another field", head + "created=1\nerror=0\nexitcode=0\n", TOVALIS_PROTOCOL_BAD_FIELD},
        {"an exit code of 2^32", head + "created=1\nerror=0\nexit=4294967296\n",
         TOVALIS_PROTOCOL_BAD_NUMBER},
        {"an exit code of 2^64 + 5", head + "created=1\nerror=0\nexit=18446744073709551621\n",
         TOVALIS_PROTOCOL_BAD_NUMBER},
        {"a negative exit code", head + "created=1\nerror=0\nexit=-1\n",
         TOVALIS_PROTOCOL_BAD_NUMBER},
        {"a leading zero", head + "created=1\nerror=0\nexit=07\n", TOVALIS_PROTOCOL_BAD_NUMBER},
        {"a blank in a number", head + "created=1\nerror=0\nexit= 7\n",
         TOVALIS_PROTOCOL_BAD_NUMBER},
        {"a hexadecimal exit code", head + "created=1\nerror=0\nexit=0xC0000005\n",
         TOVALIS_PROTOCOL_BAD_NUMBER},
        {"a NUL in a number", head + std::string("created=1\nerror=0\nexit=1\0\n", 26),
         TOVALIS_PROTOCOL_BAD_NUMBER},
        {"a second answer", good + good, TOVALIS_PROTOCOL_TRAILING},
        {"a blank line after it", good + "\n", TOVALIS_PROTOCOL_TRAILING},
        {"a process both created and failed", head + "created=1\nerror=5\nexit=0\n",
         TOVALIS_PROTOCOL_INCONSISTENT},
        {"an exit code without a process", head + "created=0\nerror=2\nexit=1\n",
         TOVALIS_PROTOCOL_INCONSISTENT},
        {"larger than an answer may be", good + std::string(200, ' '), TOVALIS_PROTOCOL_TOO_LARGE},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.what);
        TovalisRunAnswer decoded{7, 7, 7};
        EXPECT_EQ(TovalisDecodeAnswer(row.bytes.data(), row.bytes.size(), &decoded), row.status);
        // created and exitCode start at 7, so any partial write by a refused decode shows.
        EXPECT_EQ(decoded.created, 7) << "a refused answer leaves the result alone";
        EXPECT_EQ(decoded.exitCode, 7u);
        EXPECT_STRNE(TovalisProtocolStatusText(row.status), "");
    }
    EXPECT_EQ(TovalisDecodeAnswer(nullptr, 0, nullptr), TOVALIS_PROTOCOL_EMPTY);
}

TEST(RunnerAnswer, EveryCutIsRefusedWithoutReadingPastIt) {
    const std::string good = Encode(TovalisRunAnswer{1, 0, 0xC0000005u});
    // Every cut, even one that ends right after a complete field line, must give SHORT.
    for (std::size_t length = 1; length < good.size(); ++length) {
        SCOPED_TRACE(length);
        std::vector<char> cut(good.begin(), good.begin() + static_cast<std::ptrdiff_t>(length));
        TovalisRunAnswer decoded{};
        EXPECT_EQ(TovalisDecodeAnswer(cut.data(), cut.size(), &decoded), TOVALIS_PROTOCOL_SHORT);
    }
}

// Any one byte changed gives a status and leaves the decoder standing; where it still decodes,
// the fields are those the bytes say.
TEST(RunnerAnswer, EveryByteChangedIsSurvived) {
    const std::string good = Encode(TovalisRunAnswer{1, 0, 3010});
    for (std::size_t at = 0; at < good.size(); ++at) {
        // The values are the ones the layout uses as structure, plus 0 and 0xFF, so every byte is
        // turned in turn into each of them.
        for (int value : {0, int{'\n'}, int{'0'}, int{'9'}, int{':'}, int{'='}, 0xFF}) {
            std::string changed = good;
            changed[at] = static_cast<char>(value);
            // A copy of exactly the changed size, so a read past its end falls outside the
            // vector's storage.
            std::vector<char> exact(changed.begin(), changed.end());
            TovalisRunAnswer decoded{};
            const auto status = TovalisDecodeAnswer(exact.data(), exact.size(), &decoded);
            if (status == TOVALIS_PROTOCOL_OK) {
                // A changed answer that decodes must encode back to the same bytes, so only the
                // one written form is accepted: "3010" changed to "9010" passes, while "0010" is
                // refused for its leading zero.
                EXPECT_EQ(Encode(decoded), changed) << at;
            }
        }
    }
}

}  // namespace
}  // namespace tovalis
