/* The caller's end of the whole-process bench: a terminal that takes what
   comes on its standard input (a socket) and discards it, as fast as the
   kernel hands it over, or as a slower reader would.

     bench_reader [-b BYTES] [-d MICROSECONDS] [-e HEX] [-m BYTES] [-o FILE]

   -b  the most taken by one read (default 256 KB)
   -d  a pause after every read that brought something (default none)
   -e  ends once these bytes (in hex) have come last, at least -m bytes in;
       without -e it reads to the end of the connection
   -o  keeps what came in FILE

   When it ends it prints one line: the bytes that came, the monotonic
   clock at the last arrival and at the one before it (nanoseconds), the
   longest gap between two arrivals (nanoseconds) and 1 when it ended as
   asked (the end bytes came, or the connection ended after -m bytes), 0
   otherwise. */
#define _GNU_SOURCE
#include <errno.h>
#include <poll.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>
#include <unistd.h>

static long long NowNs(void) {
    struct timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    return (long long)t.tv_sec * 1000000000LL + t.tv_nsec;
}

static int HexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

int main(int argc, char** argv) {
    size_t block = 256 * 1024;
    long pauseUs = 0;
    unsigned char end[64];
    size_t endSize = 0;
    unsigned long long least = 0;
    const char* keep = NULL;
    int opt;
    while ((opt = getopt(argc, argv, "b:d:e:m:o:")) != -1) {
        switch (opt) {
        case 'b': block = strtoul(optarg, NULL, 10); break;
        case 'd': pauseUs = strtol(optarg, NULL, 10); break;
        case 'e':
            for (size_t i = 0; optarg[i] && optarg[i + 1] && endSize < sizeof end; i += 2) {
                const int hi = HexValue(optarg[i]), lo = HexValue(optarg[i + 1]);
                if (hi < 0 || lo < 0) return 2;
                end[endSize++] = (unsigned char)(hi * 16 + lo);
            }
            break;
        case 'm': least = strtoull(optarg, NULL, 10); break;
        case 'o': keep = optarg; break;
        default:
            fprintf(stderr, "usage: %s [-b BYTES] [-d US] [-e HEX] [-m BYTES] [-o FILE]\n", argv[0]);
            return 2;
        }
    }
    if (block == 0) block = 1;
    unsigned char* buf = malloc(block);
    FILE* out = keep ? fopen(keep, "wb") : NULL;
    if (buf == NULL || (keep && out == NULL)) return 1;

    unsigned char tail[64];
    size_t tailSize = 0;
    unsigned long long received = 0;
    long long last = 0, before = 0, longest = 0;
    int ok = 0;
    for (;;) {
        struct pollfd p = {0, POLLIN, 0};
        if (poll(&p, 1, 60000) <= 0) break;
        const ssize_t n = read(0, buf, block);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            ok = endSize == 0 && received >= least;
            break;
        }
        const long long now = NowNs();
        if (last != 0 && now - last > longest) longest = now - last;
        before = last;
        last = now;
        received += (unsigned long long)n;
        if (out) fwrite(buf, 1, (size_t)n, out);
        if (endSize > 0) {
            /* The last endSize bytes, across reads. */
            const size_t take = (size_t)n < endSize ? (size_t)n : endSize;
            if (tailSize + take > endSize) {
                const size_t drop = tailSize + take - endSize;
                memmove(tail, tail + drop, tailSize - drop);
                tailSize -= drop;
            }
            memcpy(tail + tailSize, buf + n - take, take);
            tailSize += take;
            if (received >= least && tailSize == endSize && memcmp(tail, end, endSize) == 0) {
                ok = 1;
                break;
            }
        }
        if (pauseUs > 0) usleep((useconds_t)pauseUs);
    }
    if (out) fclose(out);
    printf("%llu %lld %lld %lld %d\n", received, last, before, longest, ok);
    return 0;
}
