/*
 * What the launcher and the Wine runner say to each other, in plain C so that both the Linux
 * side (C++) and the runner (a Windows program built with mingw-w64) use this one layout.
 *
 * The launcher starts "wine tovalis-wine-runner.exe" with the request as its standard input
 * and reads the answer from its standard output. A request goes out of band because Wine
 * rebuilds a Windows command line from a Unix argument vector and keeps only the low 8 bits of
 * an exit status.
 *
 * Request (UTF-8): the line "tovalis-run 2", then the fields "show", "directory" and "command"
 * in this order, each as NAME=LENGTH:BYTES and a line feed, LENGTH being the decimal byte count
 * of BYTES (so a value may hold any byte). "show" is the decimal show state (0 to 65535);
 * "directory" is the new process's current directory, empty for none; "command" is the exact
 * Windows command line.
 *
 * Ready (ASCII): the line "tovalis-ready 2", written by the runner as soon as it runs, before
 * it creates the process: Wine's prefix and server are ready by then. It comes before the answer
 * on the same output; a launcher reads the answer after it.
 *
 * Answer (ASCII): the line "tovalis-answer 2", then "created=0" or "created=1", "error=N" (the
 * Windows error number when the process was not created, else 0) and "exit=N" (its exit code,
 * else 0), each N unsigned decimal of at most 32 bits without leading zeros, each line ending
 * in a line feed, nothing after.
 *
 * The decoders read only the bytes given, never past them, and answer a status instead of
 * failing in any other way.
 */
#ifndef TOVALIS_LAUNCH_RUNNER_PROTOCOL_H
#define TOVALIS_LAUNCH_RUNNER_PROTOCOL_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* The line the runner writes once it runs. */
#define TOVALIS_RUNNER_READY "tovalis-ready 2\n"

/* Largest request the runner reads, and largest answer the launcher reads. */
#define TOVALIS_RUNNER_MAX_REQUEST ((size_t)1024 * 1024)
#define TOVALIS_RUNNER_MAX_ANSWER ((size_t)128)

typedef struct TovalisRunRequest {
    uint16_t show;
    const char* directory; /* UTF-8, not NUL-terminated */
    size_t directoryLength;
    const char* command; /* UTF-8, not NUL-terminated */
    size_t commandLength;
} TovalisRunRequest;

typedef struct TovalisRunAnswer {
    int created;       /* 1: the process was created and ended; 0: it was not created */
    uint32_t error;    /* the Windows error number, when not created */
    uint32_t exitCode; /* the exit code, when created */
} TovalisRunAnswer;

typedef enum TovalisProtocolStatus {
    TOVALIS_PROTOCOL_OK = 0,
    TOVALIS_PROTOCOL_EMPTY,       /* no bytes at all */
    TOVALIS_PROTOCOL_TOO_LARGE,   /* more bytes than the message may have */
    TOVALIS_PROTOCOL_BAD_HEADER,  /* not the expected first line */
    TOVALIS_PROTOCOL_SHORT,       /* ends inside a field, or a field is missing */
    TOVALIS_PROTOCOL_BAD_FIELD,   /* another field name, or a malformed field */
    TOVALIS_PROTOCOL_BAD_NUMBER,  /* not a decimal number, or out of range */
    TOVALIS_PROTOCOL_TRAILING,    /* bytes after the last field */
    TOVALIS_PROTOCOL_INCONSISTENT /* an answer with an exit code but no process, or the reverse */
} TovalisProtocolStatus;

/* A short English description of a status, e.g. "the answer was empty". */
const char* TovalisProtocolStatusText(TovalisProtocolStatus status);

/* Writes the request into out (capacity bytes) when it fits. Returns its size in bytes; 0 when
 * it would be larger than TOVALIS_RUNNER_MAX_REQUEST. Call with out NULL to learn the size. */
size_t TovalisEncodeRequest(const TovalisRunRequest* request, char* out, size_t capacity);

/* Reads a request; on success its text fields point into data. */
TovalisProtocolStatus TovalisDecodeRequest(const char* data, size_t size,
                                           TovalisRunRequest* request);

/* Writes the answer into out (capacity bytes) when it fits; returns its size in bytes (at most
 * TOVALIS_RUNNER_MAX_ANSWER). Call with out NULL to learn the size. */
size_t TovalisEncodeAnswer(const TovalisRunAnswer* answer, char* out, size_t capacity);

/* Reads an answer. */
TovalisProtocolStatus TovalisDecodeAnswer(const char* data, size_t size, TovalisRunAnswer* answer);

#ifdef __cplusplus
}
#endif

#endif
