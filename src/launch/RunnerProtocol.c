/*
 * Builds and reads the launcher–runner request and answer messages. Each encoder runs the same
 * sequence of Put calls twice: a first pass with no buffer only counts bytes, and a second pass
 * writes them, so a caller can learn the size by passing NULL. Each decoder moves one position
 * through the bytes with Expect, Field and NumberLine. It reports SHORT when the data ends in the
 * middle of expected text and a BAD_ status when the text differs. The output struct is filled
 * only after the whole message, with nothing trailing, has been accepted.
 */
#include "launch/RunnerProtocol.h"

#include <string.h>

static const char kRequestHeader[] = "tovalis-run 2\n";
static const char kAnswerHeader[] = "tovalis-answer 2\n";

/* Decimal digits of value into out (at least 20 bytes); returns their count. */
static size_t Digits(uint64_t value, char* out) {
    char reversed[20];
    size_t count = 0;
    size_t i;
    /* A do-while loop writes a single "0" for value 0. The 20-byte buffer holds UINT64_MAX, which
       has 20 digits. */
    do {
        reversed[count++] = (char)('0' + (int)(value % 10));
        value /= 10;
    } while (value != 0);
    for (i = 0; i < count; ++i) {
        out[i] = reversed[count - 1 - i];
    }
    return count;
}

/* Appends bytes at *pos when they fit in capacity; always advances *pos. */
static void Put(char* out, size_t capacity, size_t* pos, const char* bytes, size_t length) {
    /* With out NULL this is a pure counting pass. The test is arranged as *pos <= capacity -
       length so that *pos + length is never computed and cannot wrap. */
    if (out && length <= capacity && *pos <= capacity - length && length > 0) {
        memcpy(out + *pos, bytes, length);
    }
    *pos += length;
}

static void PutNumber(char* out, size_t capacity, size_t* pos, uint64_t value) {
    char digits[20];
    size_t count = Digits(value, digits);
    Put(out, capacity, pos, digits, count);
}

/* For example, name "show" with value "3" and length 1 gives "show=1:3\n". The length prefix lets
   the value hold any byte, including ':' and line feeds. */
static void PutField(char* out, size_t capacity, size_t* pos, const char* name, const char* value,
                     size_t length) {
    Put(out, capacity, pos, name, strlen(name));
    Put(out, capacity, pos, "=", 1);
    PutNumber(out, capacity, pos, length);
    Put(out, capacity, pos, ":", 1);
    Put(out, capacity, pos, value, length);
    Put(out, capacity, pos, "\n", 1);
}

/* Unsigned decimal without leading zeros and at most max; 0 when it is not one. */
static int ParseNumber(const char* text, size_t length, uint64_t max, uint64_t* value) {
    uint64_t result = 0;
    size_t i;
    /* Leading zeros are rejected so that each number has exactly one spelling: "0" is accepted,
       "01" is not. */
    if (length == 0 || (length > 1 && text[0] == '0')) {
        return 0;
    }
    for (i = 0; i < length; ++i) {
        unsigned digit;
        if (text[i] < '0' || text[i] > '9') {
            return 0;
        }
        digit = (unsigned)(text[i] - '0');
        /* The test digit > max comes first so that max - digit cannot underflow. With max 1 (the
           created line), "2" fails here. The second test rejects any result*10+digit above max
           without ever computing a value past it. */
        if (digit > max || result > (max - digit) / 10) {
            return 0;
        }
        result = result * 10 + digit;
    }
    *value = result;
    return 1;
}

/* Whether the bytes left, fewer than the text, are its beginning: a message cut short. */
static int CutShort(const char* data, size_t left, const char* text, size_t textLength) {
    /* If the remaining bytes are a prefix of the expected text, for example "tovalis-r" against
       the header, the message was cut short rather than wrong. This lets a reader that sees SHORT
       wait for more bytes. */
    return left < textLength && memcmp(data, text, left) == 0;
}

/* Matches "text" at *pos. */
static TovalisProtocolStatus Expect(const char* data, size_t size, size_t* pos, const char* text,
                                    TovalisProtocolStatus mismatch) {
    size_t length = strlen(text);
    /* The caller must keep *pos <= size. Every caller advances pos only past bytes it has already
       matched. */
    size_t left = size - *pos;
    if (CutShort(data + *pos, left, text, length)) {
        return TOVALIS_PROTOCOL_SHORT;
    }
    if (left < length || memcmp(data + *pos, text, length) != 0) {
        return mismatch;
    }
    *pos += length;
    return TOVALIS_PROTOCOL_OK;
}

/* Reads NAME=LENGTH:BYTES\n at *pos. */
static TovalisProtocolStatus Field(const char* data, size_t size, size_t* pos, const char* name,
                                   const char** value, size_t* length) {
    char prefix[16];
    size_t nameLength = strlen(name);
    size_t start;
    size_t at;
    uint64_t count = 0;
    TovalisProtocolStatus status;
    memcpy(prefix, name, nameLength);
    prefix[nameLength] = '=';
    prefix[nameLength + 1] = 0;
    status = Expect(data, size, pos, prefix, TOVALIS_PROTOCOL_BAD_FIELD);
    if (status != TOVALIS_PROTOCOL_OK) {
        return status;
    }
    start = *pos;
    at = start;
    /* At most 21 characters are scanned for the colon. A longer run yields BAD_NUMBER and not
       SHORT, because no valid length is that long. */
    while (at < size && data[at] != ':' && at - start <= 20) {
        ++at;
    }
    if (at == size) {
        return TOVALIS_PROTOCOL_SHORT;
    }
    if (data[at] != ':') {
        return TOVALIS_PROTOCOL_BAD_NUMBER;
    }
    /* A length is never more than TOVALIS_RUNNER_MAX_REQUEST. Together with the size check in the
       decoders, this keeps at + count from wrapping. */
    if (!ParseNumber(data + start, at - start, TOVALIS_RUNNER_MAX_REQUEST, &count)) {
        return TOVALIS_PROTOCOL_BAD_NUMBER;
    }
    ++at;
    /* The value needs count bytes plus its line feed, so count + 1 <= size - at is required.
       Written as count >= size - at, the test cannot overflow. For "show=1:5\n", at points to '5',
       size - at is 2 and count is 1, so the field is accepted. */
    if (count >= size - at) { /* the value and its line feed */
        return TOVALIS_PROTOCOL_SHORT;
    }
    if (data[at + count] != '\n') {
        return TOVALIS_PROTOCOL_BAD_FIELD;
    }
    *value = data + at;
    *length = (size_t)count;
    *pos = at + (size_t)count + 1;
    return TOVALIS_PROTOCOL_OK;
}

/* Reads NAME=N\n at *pos, N at most max. */
static TovalisProtocolStatus NumberLine(const char* data, size_t size, size_t* pos,
                                        const char* prefix, uint64_t max, uint64_t* value) {
    size_t end;
    TovalisProtocolStatus status = Expect(data, size, pos, prefix, TOVALIS_PROTOCOL_BAD_FIELD);
    if (status != TOVALIS_PROTOCOL_OK) {
        return status;
    }
    end = *pos;
    /* The number runs until the line feed. Its length is then checked by ParseNumber, which bounds
       it by max. */
    while (end < size && data[end] != '\n') {
        ++end;
    }
    if (end == size) {
        return TOVALIS_PROTOCOL_SHORT;
    }
    if (!ParseNumber(data + *pos, end - *pos, max, value)) {
        return TOVALIS_PROTOCOL_BAD_NUMBER;
    }
    *pos = end + 1;
    return TOVALIS_PROTOCOL_OK;
}

const char* TovalisProtocolStatusText(TovalisProtocolStatus status) {
    switch (status) {
        case TOVALIS_PROTOCOL_OK:
            return "it is well formed";
        case TOVALIS_PROTOCOL_EMPTY:
            return "it is empty";
        case TOVALIS_PROTOCOL_TOO_LARGE:
            return "it is too large";
        case TOVALIS_PROTOCOL_BAD_HEADER:
            return "it does not start as the runner's messages do";
        case TOVALIS_PROTOCOL_SHORT:
            return "it is cut short";
        case TOVALIS_PROTOCOL_BAD_FIELD:
            return "it holds a field out of place";
        case TOVALIS_PROTOCOL_BAD_NUMBER:
            return "it holds a number that is not valid";
        case TOVALIS_PROTOCOL_TRAILING:
            return "it holds more than one message";
        case TOVALIS_PROTOCOL_INCONSISTENT:
            return "its fields contradict each other";
    }
    /* This fallback covers values cast into the enum that name none of its members. */
    return "its status is unknown";
}

size_t TovalisEncodeRequest(const TovalisRunRequest* request, char* out, size_t capacity) {
    size_t pos = 0;
    char show[20];
    /* The show digits are computed once and used by both passes, so the measured size and the
       written size always agree. */
    size_t showLength = Digits(request->show, show);
    /* Each text alone within the limit keeps the sum below from overflowing. */
    if (request->directoryLength > TOVALIS_RUNNER_MAX_REQUEST ||
        request->commandLength > TOVALIS_RUNNER_MAX_REQUEST) {
        return 0;
    }
    Put(NULL, 0, &pos, kRequestHeader, sizeof kRequestHeader - 1);
    PutField(NULL, 0, &pos, "show", show, showLength);
    PutField(NULL, 0, &pos, "directory", request->directory, request->directoryLength);
    PutField(NULL, 0, &pos, "command", request->command, request->commandLength);
    if (pos > TOVALIS_RUNNER_MAX_REQUEST) {
        return 0;
    }
    /* When out is missing or too small, nothing is written. The required size is still returned,
       so a caller can allocate that much and call again. */
    if (out && pos <= capacity) {
        size_t size = pos;
        pos = 0;
        Put(out, capacity, &pos, kRequestHeader, sizeof kRequestHeader - 1);
        PutField(out, capacity, &pos, "show", show, showLength);
        PutField(out, capacity, &pos, "directory", request->directory, request->directoryLength);
        PutField(out, capacity, &pos, "command", request->command, request->commandLength);
        return size;
    }
    return pos;
}

/* The request's text fields point into data, so data must outlive their use. A failed decode
   leaves *request untouched because fields are collected in the local read. */
TovalisProtocolStatus TovalisDecodeRequest(const char* data, size_t size,
                                           TovalisRunRequest* request) {
    size_t pos = 0;
    const char* value = NULL;
    size_t length = 0;
    uint64_t show = 0;
    TovalisRunRequest read;
    TovalisProtocolStatus status;
    if (!data || size == 0) {
        return TOVALIS_PROTOCOL_EMPTY;
    }
    if (size > TOVALIS_RUNNER_MAX_REQUEST) {
        return TOVALIS_PROTOCOL_TOO_LARGE;
    }
    status = Expect(data, size, &pos, kRequestHeader, TOVALIS_PROTOCOL_BAD_HEADER);
    if (status != TOVALIS_PROTOCOL_OK) {
        return status;
    }
    status = Field(data, size, &pos, "show", &value, &length);
    if (status != TOVALIS_PROTOCOL_OK) {
        return status;
    }
    /* Show travels as a length-prefixed field like the others, so its value is parsed separately
       with a 0xFFFF limit. For example, "show=5:70000\n" is rejected here with BAD_NUMBER. */
    if (!ParseNumber(value, length, 0xFFFF, &show)) {
        return TOVALIS_PROTOCOL_BAD_NUMBER;
    }
    read.show = (uint16_t)show;
    status = Field(data, size, &pos, "directory", &read.directory, &read.directoryLength);
    if (status != TOVALIS_PROTOCOL_OK) {
        return status;
    }
    status = Field(data, size, &pos, "command", &read.command, &read.commandLength);
    if (status != TOVALIS_PROTOCOL_OK) {
        return status;
    }
    /* Any bytes after the command field, including a second message, are rejected. */
    if (pos != size) {
        return TOVALIS_PROTOCOL_TRAILING;
    }
    *request = read;
    return TOVALIS_PROTOCOL_OK;
}

size_t TovalisEncodeAnswer(const TovalisRunAnswer* answer, char* out, size_t capacity) {
    size_t pos = 0;
    int pass;
    /* Pass 0 counts with no buffer. Pass 1 restarts at 0 and writes only when out holds the
       counted size; otherwise the loop breaks and returns the needed size. */
    for (pass = 0; pass < 2; ++pass) {
        char* target = pass == 0 ? NULL : out;
        size_t room = pass == 0 ? 0 : capacity;
        if (pass == 1) {
            if (!out || pos > capacity) {
                break;
            }
            pos = 0;
        }
        Put(target, room, &pos, kAnswerHeader, sizeof kAnswerHeader - 1);
        /* error and exitCode are 32-bit, so the largest answer is 17 + 10 + 6 + 10 + 6 + 10 + 1 =
           60 bytes, within TOVALIS_RUNNER_MAX_ANSWER. */
        Put(target, room, &pos, answer->created ? "created=1\n" : "created=0\n", 10);
        Put(target, room, &pos, "error=", 6);
        PutNumber(target, room, &pos, answer->error);
        /* The leading line feed ends the error line, so each of the four lines ends in exactly one
           line feed. */
        Put(target, room, &pos, "\nexit=", 6);
        PutNumber(target, room, &pos, answer->exitCode);
        Put(target, room, &pos, "\n", 1);
    }
    return pos;
}

TovalisProtocolStatus TovalisDecodeAnswer(const char* data, size_t size, TovalisRunAnswer* answer) {
    size_t pos = 0;
    uint64_t created = 0;
    uint64_t error = 0;
    uint64_t exitCode = 0;
    TovalisProtocolStatus status;
    if (!data || size == 0) {
        return TOVALIS_PROTOCOL_EMPTY;
    }
    if (size > TOVALIS_RUNNER_MAX_ANSWER) {
        return TOVALIS_PROTOCOL_TOO_LARGE;
    }
    status = Expect(data, size, &pos, kAnswerHeader, TOVALIS_PROTOCOL_BAD_HEADER);
    /* Each step runs only while the status is still OK, so the first failure is the status
       returned. The lines must come in the order created, error, exit. */
    if (status == TOVALIS_PROTOCOL_OK) {
        status = NumberLine(data, size, &pos, "created=", 1, &created);
    }
    if (status == TOVALIS_PROTOCOL_OK) {
        status = NumberLine(data, size, &pos, "error=", 0xFFFFFFFFu, &error);
    }
    if (status == TOVALIS_PROTOCOL_OK) {
        status = NumberLine(data, size, &pos, "exit=", 0xFFFFFFFFu, &exitCode);
    }
    if (status != TOVALIS_PROTOCOL_OK) {
        return status;
    }
    if (pos != size) {
        return TOVALIS_PROTOCOL_TRAILING;
    }
    /* A created process must report error 0, and an uncreated one must report exit 0. For example,
       "created=0", "error=2", "exit=0" passes, while "created=1", "error=5" is inconsistent. */
    if ((created == 1 && error != 0) || (created == 0 && exitCode != 0)) {
        return TOVALIS_PROTOCOL_INCONSISTENT;
    }
    answer->created = (int)created;
    answer->error = (uint32_t)error;
    answer->exitCode = (uint32_t)exitCode;
    return TOVALIS_PROTOCOL_OK;
}
