/* The Linux bundle's decompressor: a zstd stream from standard input to standard output.
 * It travels uncompressed at the front of the bundle, so unpacking needs no zstd on the
 * player's machine, and it depends on nothing beyond the C library.
 * Usage: inflate_zstd WHOLE_MARKER
 * WHOLE_MARKER is created only once the whole stream has been decoded and its checksum
 * checked: a reader of the output cannot tell a damaged stream from a whole one by itself. */
#include <zstd.h>

#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <unistd.h>

static int write_all(const char* data, size_t size)
{
    while (size > 0) {
        const ssize_t written = write(STDOUT_FILENO, data, size);
        if (written < 0) {
            if (errno == EINTR)
                continue;
            return 0;
        }
        data += written;
        size -= (size_t)written;
    }
    return 1;
}

static int fail(const char* why)
{
    fprintf(stderr, "velmora-installer: %s\n", why);
    return 1;
}

int main(int argc, char** argv)
{
    if (argc != 2)
        return fail("usage: inflate_zstd WHOLE_MARKER");
    ZSTD_DStream* stream = ZSTD_createDStream();
    const size_t in_capacity = ZSTD_DStreamInSize();
    const size_t out_capacity = ZSTD_DStreamOutSize();
    char* in = malloc(in_capacity);
    char* out = malloc(out_capacity);
    if (stream == NULL || in == NULL || out == NULL)
        return fail("out of memory");
    ZSTD_initDStream(stream);

    size_t pending = 1; /* 0 once a frame has ended and everything has been flushed */
    int any_input = 0;
    for (;;) {
        const ssize_t got = read(STDIN_FILENO, in, in_capacity);
        if (got < 0) {
            if (errno == EINTR)
                continue;
            return fail("cannot read the bundle");
        }
        if (got == 0)
            break;
        any_input = 1;
        ZSTD_inBuffer input = {in, (size_t)got, 0};
        int output_full = 0;
        while (input.pos < input.size || output_full) {
            ZSTD_outBuffer output = {out, out_capacity, 0};
            pending = ZSTD_decompressStream(stream, &output, &input);
            if (ZSTD_isError(pending))
                return fail(ZSTD_getErrorName(pending));
            if (!write_all(out, output.pos))
                return fail("cannot write what was unpacked");
            output_full = output.pos == output.size;
        }
    }
    if (!any_input || pending != 0)
        return fail("the bundle ends early");
    const int marker = open(argv[1], O_WRONLY | O_CREAT | O_EXCL, 0600);
    if (marker < 0)
        return fail("cannot mark the bundle as whole");
    close(marker);
    ZSTD_freeDStream(stream);
    free(in);
    free(out);
    return 0;
}
